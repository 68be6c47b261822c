// The POSIX host's check of a build's signature, from libcrypto's EVP interface.
#include "host/posix/host_posix.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace tsj {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

}  // namespace

PosixHost::PosixHost(Bytes build_key) : PosixHost() { build_key_ = std::move(build_key); }

bool PosixHost::has_build_key() { return !build_key_.empty(); }

bool PosixHost::verify_build_signature(const Bytes& digest, const Bytes& signature) {
    if (build_key_.empty() || signature.empty() || digest.size() != 32) return false;
    const auto* der = reinterpret_cast<const unsigned char*>(build_key_.data());
    const unsigned char* end = der;
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        d2i_PUBKEY(nullptr, &end, static_cast<long>(build_key_.size())));
    // Bytes after the key would mean the build took something else for it.
    if (!key || end != der + build_key_.size() || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA)
        return false;
    // The signature's SHA-256 is named, so that the digest is checked inside its DigestInfo.
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1)
        return false;
    return EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                           signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                           digest.size()) == 1;
}

}  // namespace tsj
