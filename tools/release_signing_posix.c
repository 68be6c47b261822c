/* The release command's cryptography on Linux, through libcrypto. */
#include "release_signing.h"

#include <stdio.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "tolvan_sj_job.h"

struct tsj_release_key {
    EVP_PKEY *key;
};

tsj_release_key *tsj_release_key_read(const char *path, int *rsa_bits)
{
    tsj_release_key *key;
    EVP_PKEY *pkey = NULL;
    FILE *file = fopen(path, "rb");
    if (file != NULL) {
        pkey = PEM_read_PrivateKey(file, NULL, NULL, NULL);
        fclose(file);
    }
    if (pkey == NULL || (key = (tsj_release_key *)malloc(sizeof *key)) == NULL) {
        EVP_PKEY_free(pkey);
        return NULL;
    }
    key->key = pkey;
    *rsa_bits = EVP_PKEY_base_id(pkey) == EVP_PKEY_RSA ? EVP_PKEY_bits(pkey) : 0;
    return key;
}

char *tsj_release_signature(tsj_release_key *key, const void *data, size_t size)
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned char *signature = NULL;
    size_t signature_size = 0;
    char *digits = NULL;
    if (context != NULL && EVP_DigestSignInit(context, NULL, EVP_sha256(), NULL, key->key) == 1 &&
        EVP_DigestSign(context, NULL, &signature_size, (const unsigned char *)data, size) == 1 &&
        (signature = (unsigned char *)malloc(signature_size)) != NULL &&
        EVP_DigestSign(context, signature, &signature_size, (const unsigned char *)data, size) == 1)
        digits = tsj_job_digits_of(signature, signature_size);
    free(signature);
    EVP_MD_CTX_free(context);
    return digits;
}

char *tsj_release_sha256(const void *data, size_t size)
{
    unsigned char digest[32];
    if (EVP_Digest(data, size, digest, NULL, EVP_sha256(), NULL) != 1) return NULL;
    return tsj_job_digits_of(digest, sizeof digest);
}

char *tsj_release_utf8(const char *text)
{
    size_t size = strlen(text) + 1;
    char *copy = (char *)malloc(size);
    if (copy != NULL) memcpy(copy, text, size);
    return copy;
}

void tsj_release_key_free(tsj_release_key *key)
{
    if (key == NULL) return;
    EVP_PKEY_free(key->key);
    free(key);
}
