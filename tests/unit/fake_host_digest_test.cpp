// The fake host's digests stand in for the real hosts' in every digest pinned by a test job,
// so they must be the real SHA-256: checked against digests made by another tool.
#include <gtest/gtest.h>

#include "tests/support/fake_host.h"

namespace tsj {
namespace {

TEST(FakeHostDigest, IsSha256AtEveryPaddingBoundaryAndForBytesAbove0x7F) {
    struct Case {
        Bytes data;
        const char* sha256;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // The length still fits the last block, then no longer does; one and two whole blocks.
        {Bytes(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {Bytes(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {Bytes(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {Bytes(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {Bytes(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {Bytes(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {Bytes(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        // A signed char widened before the shift would smear the high bit over the word.
        {Bytes("\x00\xff\x80", 3),
         "f742b965f156c10374bc23aea96e3a8aff8facd6fc079defeaa30219ad86f211"},
    };
    for (const Case& c : cases) {
        FakeHost host;
        EXPECT_EQ(host.sha256_hex(c.data), c.sha256) << c.data.size() << " bytes";
    }
}

}  // namespace
}  // namespace tsj
