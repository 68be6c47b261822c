// The Win32 host's SHA-256, from CryptoAPI's AES provider (the one that knows SHA-2).
#include "host/win32/host_win32.h"

#include <windows.h>
#include <wincrypt.h>

namespace tsj {

namespace {

class CryptoProvider {
public:
    CryptoProvider() {
        if (!CryptAcquireContextA(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) provider_ = 0;
    }
    ~CryptoProvider() {
        if (provider_) CryptReleaseContext(provider_, 0);
    }
    CryptoProvider(const CryptoProvider&) = delete;
    CryptoProvider& operator=(const CryptoProvider&) = delete;
    HCRYPTPROV get() const { return provider_; }

private:
    HCRYPTPROV provider_ = 0;
};

class CryptoHash {
public:
    CryptoHash(HCRYPTPROV provider, ALG_ID algorithm) {
        if (!provider || !CryptCreateHash(provider, algorithm, 0, 0, &hash_)) hash_ = 0;
    }
    ~CryptoHash() {
        if (hash_) CryptDestroyHash(hash_);
    }
    CryptoHash(const CryptoHash&) = delete;
    CryptoHash& operator=(const CryptoHash&) = delete;
    HCRYPTHASH get() const { return hash_; }

private:
    HCRYPTHASH hash_ = 0;
};

// CryptHashData takes a DWORD count; slices keep any size of data correct.
constexpr std::size_t kHashSlice = 1u << 30;

}  // namespace

Text Win32Host::sha256_hex(const Bytes& data) {
    CryptoProvider provider;
    CryptoHash hash(provider.get(), CALG_SHA_256);
    if (!hash.get()) return Text();
    for (std::size_t done = 0; done < data.size(); done += kHashSlice) {
        std::size_t slice = data.size() - done < kHashSlice ? data.size() - done : kHashSlice;
        if (!CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(data.data() + done), static_cast<DWORD>(slice), 0))
            return Text();
    }
    BYTE digest[32];
    DWORD length = sizeof digest;
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &length, 0) || length != sizeof digest) return Text();
    static const char kDigits[] = "0123456789abcdef";
    Text hex;
    for (BYTE b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return hex;
}

}  // namespace tsj
