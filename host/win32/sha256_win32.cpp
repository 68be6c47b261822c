// The Win32 host's SHA-256, from CryptoAPI.
#include "host/ascii_text.h"
#include "host/win32/crypto_win32.h"
#include "host/win32/host_win32.h"

namespace tsj {

namespace {

Text finished_hex(HCRYPTHASH hash) {
    BYTE digest[32];
    DWORD length = sizeof digest;
    if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) || length != sizeof digest) return Text();
    return lower_hex(digest, sizeof digest);
}

// A write of this size costs far less than its hashing, and keeps each piece under the
// DWORD count that WriteFile and CryptHashData take.
constexpr DWORD kWritePiece = 1u << 20;

}  // namespace

Text sha256_of(const Bytes* data, HANDLE file) {
    CryptoProvider provider;
    CryptoHash hash(provider.get(), CALG_SHA_256);
    if (data && !file) return hash_all(hash.get(), *data) ? finished_hex(hash.get()) : Text();
    if (!hash.get() || (!data && SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER))
        return Text();
    BYTE piece[16 * 1024];
    for (std::size_t done = 0;;) {
        DWORD got = 0;
        const BYTE* bytes = piece;
        if (data) {
            // Only what WriteFile took is hashed, so a short write cannot pass for a whole one.
            bytes = reinterpret_cast<const BYTE*>(data->data() + done);
            const std::size_t rest = data->size() - done;
            if (rest && (!WriteFile(file, bytes, rest < kWritePiece ? DWORD(rest) : kWritePiece, &got, nullptr) || !got))
                return Text();
        } else if (!ReadFile(file, piece, sizeof piece, &got, nullptr)) {
            return Text();
        }
        if (got == 0) return finished_hex(hash.get());
        if (!CryptHashData(hash.get(), bytes, got, 0)) return Text();
        done += got;
    }
}

Text Win32Host::sha256_hex(const Bytes& data) { return sha256_of(&data, nullptr); }

Text Win32Host::held_file_sha256() { return held_file_named() ? sha256_of(nullptr, held_) : Text(); }

}  // namespace tsj
