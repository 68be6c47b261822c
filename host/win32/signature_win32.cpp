// The Win32 host's check of a build's signature, from CryptoAPI: the key is decoded from its
// DER form and imported into the AES provider, which verifies PKCS#1 v1.5 over SHA-256.
#include "host/win32/crypto_win32.h"
#include "host/win32/host_win32.h"
#include "host/win32/late_imports_win32.h"

#include <cstring>

namespace tsj {

namespace {

// CryptDecodeObjectEx allocates the decoded key with LocalAlloc.
struct LocalMemoryTraits {
    using Value = CERT_PUBLIC_KEY_INFO*;
    static Value invalid() { return nullptr; }
    static bool valid(Value info) { return info != nullptr; }
    static bool close(Value info) { return LocalFree(info) == nullptr; }
};
using PublicKeyInfo = ScopedHandle<LocalMemoryTraits>;

// Empty for bytes that are no DER SubjectPublicKeyInfo, or when CRYPT32 cannot be had.
PublicKeyInfo decoded_key_info(const Bytes& der) {
    CERT_PUBLIC_KEY_INFO* info = nullptr;
    DWORD size = 0;
    return PublicKeyInfo(!der.empty() && bind_crypt32() &&
                                 CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                                                     reinterpret_cast<const BYTE*>(der.data()),
                                                     static_cast<DWORD>(der.size()),
                                                     CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)
                             ? info
                             : nullptr);
}

CryptoKey imported_key(HCRYPTPROV provider, CERT_PUBLIC_KEY_INFO* info) {
    HCRYPTKEY key = 0;
    return CryptoKey(
        provider && info && CryptImportPublicKeyInfo(provider, X509_ASN_ENCODING, info, &key) ? key
                                                                                              : 0);
}

}  // namespace

Win32Host::Win32Host(Bytes build_key) : Win32Host() { build_key_ = std::move(build_key); }

bool Win32Host::has_build_key() { return !build_key_.empty(); }

bool Win32Host::verify_build_signature(const Bytes& digest, const Bytes& signature) {
    const PublicKeyInfo info = decoded_key_info(build_key_);
    // Any other kind of key would import as well; only RSA is what the publisher signs with.
    if (!info.get() || !info.get()->Algorithm.pszObjId ||
        std::string_view(info.get()->Algorithm.pszObjId) != szOID_RSA_RSA)
        return false;
    const CryptoProvider provider = aes_provider();
    const CryptoKey key = imported_key(provider.get(), info.get());
    DWORD bits = 0, size = sizeof bits;
    if (!key.get() ||
        !CryptGetKeyParam(key.get(), KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0))
        return false;
    // A signature is exactly as long as the modulus. libcrypto refuses any other length;
    // CryptoAPI is not documented to, so the check here keeps both hosts to one answer.
    if (signature.size() != (bits + 7) / 8) return false;
    // The hash object takes the digest as its value, as if it had hashed the bytes itself.
    const CryptoHash hash = new_hash(provider.get(), CALG_SHA_256);
    if (digest.size() != 32 || !hash.get() ||
        !CryptSetHashParam(hash.get(), HP_HASHVAL, reinterpret_cast<const BYTE*>(digest.data()), 0))
        return false;
    // CryptoAPI takes the signature as a little-endian number, the reverse of its bytes.
    const Bytes reversed(signature.rbegin(), signature.rend());
    return CryptVerifySignatureA(hash.get(), reinterpret_cast<const BYTE*>(reversed.data()),
                                 static_cast<DWORD>(reversed.size()), key.get(), nullptr,
                                 0) != FALSE;
}

}  // namespace tsj
