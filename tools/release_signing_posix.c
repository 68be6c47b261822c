/* The release command's cryptography on Linux, through libcrypto. */
#include "release_signing.h"

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "tolvan_sj_job.h"

/* Signs data with a private key from a PEM file, hashes data with SHA-256, and walks a folder
   tree, handing each entry that is not a folder to a callback. A key read here must be released
   with tsj_release_key_free. The signature and hash are returned as text from tsj_job_digits_of.
   The walk keeps one path buffer, which each level of recursion extends and then cuts back. */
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
    /* EVP_PKEY_free accepts NULL, so this one branch serves both an unreadable key and a failed
       malloc. *rsa_bits is left unset then. */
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
    /* The first EVP_DigestSign has no buffer and only gives the largest size needed; the second
       signs and sets the actual length. */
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

/* The bytes are copied unchanged, with no check that they are UTF-8. The caller frees the copy. */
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

/* path holds the folder's full path, used bytes of PATH_MAX; relative is where the part
 * below the walked folder begins (past its separator). */
static int walk_below(char *path, size_t used, size_t relative, tsj_release_found found,
                      void *context)
{
    DIR *folder = opendir(path);
    struct dirent *entry;
    int going = folder != NULL;
    while (going && (entry = readdir(folder)) != NULL) {
        size_t length = strlen(entry->d_name);
        struct stat status;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        /* The NUL lands at used + 1 + length: for "/srv" (4) and "a.b" (3) that is index 8. A path
           too long ends the whole walk with 0 instead of being skipped. */
        if (used + 1 + length >= PATH_MAX) {
            going = 0;
            break;
        }
        path[used] = '/';
        memcpy(path + used + 1, entry->d_name, length + 1);
        /* lstat: a link is reported as what it is, never followed out of the folder. */
        if (lstat(path, &status) != 0)
            going = 0;
        else if (S_ISDIR(status.st_mode))
            going = walk_below(path, used + 1 + length, relative, found, context);
        else
            going = found(context, path + relative, S_ISREG(status.st_mode) ? 1 : 0);
        path[used] = '\0';
    }
    if (folder != NULL) closedir(folder);
    return going;
}

int tsj_release_walk(const char *folder, tsj_release_found found, void *context)
{
    char path[PATH_MAX];
    /* "/srv/app//" shrinks from 10 to 8, so relative is 9 and callbacks get "bin/x", without a
       leading slash. A lone "/" is kept. */
    size_t used = strlen(folder);
    while (used > 1 && folder[used - 1] == '/') --used;
    if (used == 0 || used >= PATH_MAX) return 0;
    memcpy(path, folder, used);
    path[used] = '\0';
    return walk_below(path, used, used + 1, found, context);
}
