// The POSIX host's SHA-256, from libcrypto's EVP interface.
#include "host/posix/host_posix.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "host/ascii_text.h"

namespace tsj {

Text PosixHost::sha256_hex(const Bytes& data) {
    // EVP_MAX_MD_SIZE has room for the largest digest; SHA-256 fills 32 bytes of it, and length
    // says so.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return Text();
    return lower_hex(digest, length);
}

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// Reads by explicit offset from 0, so the position of fd neither matters nor moves, and fd stays
// open. An empty text means that a read or a digest step failed.
Text sha256_of_file(int fd) {
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return Text();
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Text();
        if (got == 0) break;
        // Only the bytes just read count: 70000 bytes may come as 65536 and then 4464, leaving old
        // data behind them in buffer.
        if (EVP_DigestUpdate(context.get(), buffer, std::size_t(got)) != 1) return Text();
        offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return Text();
    return lower_hex(digest, length);
}

}  // namespace tsj
