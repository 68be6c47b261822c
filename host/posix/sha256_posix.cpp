// The POSIX host's SHA-256, from libcrypto's EVP interface.
#include "host/posix/host_posix.h"

#include <openssl/evp.h>

#include "host/ascii_text.h"

namespace tsj {

Text PosixHost::sha256_hex(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return Text();
    return lower_hex(digest, length);
}

}  // namespace tsj
