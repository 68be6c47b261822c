// CryptoAPI handle holders shared by the Win32 host's digest and signature check.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include "host/host.h"

namespace tsj {

// The AES provider is the one that knows SHA-2; a verify-only context needs no key container.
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

// Feeds all of data into hash; false when the hash is missing or refuses a slice.
inline bool hash_all(HCRYPTHASH hash, const Bytes& data) {
    // CryptHashData takes a DWORD count; slices keep any size of data correct.
    constexpr std::size_t kHashSlice = 1u << 30;
    if (!hash) return false;
    for (std::size_t done = 0; done < data.size(); done += kHashSlice) {
        std::size_t slice = data.size() - done < kHashSlice ? data.size() - done : kHashSlice;
        if (!CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data() + done), static_cast<DWORD>(slice), 0))
            return false;
    }
    return true;
}

}  // namespace tsj
