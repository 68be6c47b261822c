// The Win32 host's SHA-256, from CryptoAPI.
#include "host/ascii_text.h"
#include "host/win32/crypto_win32.h"
#include "host/win32/host_win32.h"

namespace tsj {

namespace {

Text finished_hex(HCRYPTHASH hash) {
    BYTE digest[32];
    DWORD length = sizeof digest;
    if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) || length != sizeof digest)
        return Text();
    return lower_hex(digest, sizeof digest);
}

// The digest of data, or with data null of the file from its start, read a piece at a time.
Text sha256_of(const Bytes* data, HANDLE file) {
    const CryptoProvider provider = aes_provider();
    const CryptoHash hash = new_hash(provider.get(), CALG_SHA_256);
    if (data) return hash_all(hash.get(), *data) ? finished_hex(hash.get()) : Text();
    if (!hash.get() || SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return Text();
    BYTE piece[16 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, piece, sizeof piece, &got, nullptr)) return Text();
        if (got == 0) return finished_hex(hash.get());
        if (!CryptHashData(hash.get(), piece, got, 0)) return Text();
    }
}

}  // namespace

Text Win32Host::sha256_hex(const Bytes& data) { return sha256_of(&data, nullptr); }

Text Win32Host::held_file_sha256() {
    return held_file_named() ? sha256_of(nullptr, held_.get()) : Text();
}

}  // namespace tsj
