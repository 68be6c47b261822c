// CryptoAPI holders shared by the Win32 host's digest and signature check.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include "host/host.h"
#include "host/scoped_handle.h"

namespace tsj {

// CryptoAPI's objects are numbers (ULONG_PTR), 0 when there is none.
template <typename Object>
struct CryptoObjectTraits {
    using Value = Object;
    static Object invalid() { return 0; }
    static bool valid(Object object) { return object != 0; }
};
struct ProviderTraits : CryptoObjectTraits<HCRYPTPROV> {
    static bool close(HCRYPTPROV provider) { return CryptReleaseContext(provider, 0) != FALSE; }
};
struct HashTraits : CryptoObjectTraits<HCRYPTHASH> {
    static bool close(HCRYPTHASH hash) { return CryptDestroyHash(hash) != FALSE; }
};
struct KeyTraits : CryptoObjectTraits<HCRYPTKEY> {
    static bool close(HCRYPTKEY key) { return CryptDestroyKey(key) != FALSE; }
};
using CryptoProvider = ScopedHandle<ProviderTraits>;
using CryptoHash = ScopedHandle<HashTraits>;
using CryptoKey = ScopedHandle<KeyTraits>;

// The AES provider is the one that knows SHA-2; a verify-only context needs no key container.
inline CryptoProvider aes_provider() {
    HCRYPTPROV provider = 0;
    return CryptoProvider(
        CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)
            ? provider
            : 0);
}

// Empty without a provider.
inline CryptoHash new_hash(HCRYPTPROV provider, ALG_ID algorithm) {
    HCRYPTHASH hash = 0;
    return CryptoHash(provider && CryptCreateHash(provider, algorithm, 0, 0, &hash) ? hash : 0);
}

}  // namespace tsj
