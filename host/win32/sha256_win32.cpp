// The Win32 host's SHA-256, from CryptoAPI.
#include "host/ascii_text.h"
#include "host/win32/crypto_win32.h"
#include "host/win32/host_win32.h"

namespace tsj {

Text Win32Host::sha256_hex(const Bytes& data) {
    CryptoProvider provider;
    CryptoHash hash(provider.get(), CALG_SHA_256);
    if (!hash_all(hash.get(), data)) return Text();
    BYTE digest[32];
    DWORD length = sizeof digest;
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &length, 0) || length != sizeof digest) return Text();
    return lower_hex(digest, sizeof digest);
}

}  // namespace tsj
