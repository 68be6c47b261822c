// The whole-image checks on any input: sanitizers catch a read outside the buffer, and an
// image once whole must stay whole when bytes follow it (a signature or other data appended
// after the last part that the headers place).
#include "host/executable_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exactly sized heap copy, so that a read one past the end is a reported overflow.
    char* exact = static_cast<char*>(std::malloc(size ? size : 1));
    if (!exact) return 0;
    for (std::size_t i = 0; i < size; ++i) exact[i] = static_cast<char>(data[i]);
    const tsj::Bytes input(exact, size);
    std::free(exact);

    for (bool (*check)(const tsj::Bytes&) : {tsj::is_pe_image, tsj::is_elf_image}) {
        if (check(input) && !check(input + tsj::Bytes(7, '\xA5'))) std::abort();
    }
    return 0;
}
