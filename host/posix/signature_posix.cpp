// The POSIX host's check of a build's signature, from libcrypto's EVP interface.
#include "host/posix/host_posix.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace tsj {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

PosixHost::PosixHost(Bytes build_key) : PosixHost() { build_key_ = std::move(build_key); }

bool PosixHost::has_build_key() { return !build_key_.empty(); }

bool PosixHost::verify_build_signature(const Bytes& data, const Bytes& signature) {
    if (build_key_.empty() || signature.empty()) return false;
    const auto* der = reinterpret_cast<const unsigned char*>(build_key_.data());
    const unsigned char* end = der;
    std::unique_ptr<EVP_PKEY, KeyFree> key(d2i_PUBKEY(nullptr, &end, static_cast<long>(build_key_.size())));
    // Bytes after the key would mean the build took something else for it.
    if (!key || end != der + build_key_.size() || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) return false;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // An RSA key's default padding for signatures is PKCS#1 v1.5.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

}  // namespace tsj
