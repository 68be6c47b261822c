/* What `tolvan_sj_job release` needs of the platform, one file per platform:
 * release_signing_posix.c on libcrypto, release_signing_win32.c on CryptoAPI, each also with
 * the walk of a build folder. Both read the
 * same PEM files -- PKCS#8 ("PRIVATE KEY", as openssl genpkey writes it) and PKCS#1 ("RSA
 * PRIVATE KEY"), without a passphrase -- and sign with RSA PKCS#1 v1.5 over SHA-256, which
 * is deterministic: given the same times, the two tools write the same feed byte for byte. */
#ifndef TSJ_RELEASE_SIGNING_H
#define TSJ_RELEASE_SIGNING_H

#include <stddef.h>

typedef struct tsj_release_key tsj_release_key;

/* The private key in the PEM file at path; NULL when the file holds none that can be read.
 * *rsa_bits is the size of an RSA key's modulus, 0 for a key of another kind. */
tsj_release_key *tsj_release_key_read(const char *path, int *rsa_bits);

/* The signature of data with an RSA key, as lower-case hex digits; NULL on failure. The
 * caller frees it. */
char *tsj_release_signature(tsj_release_key *key, const void *data, size_t size);

/* The SHA-256 of data as lower-case hex digits; NULL on failure. The caller frees it. */
char *tsj_release_sha256(const void *data, size_t size);

void tsj_release_key_free(tsj_release_key *key);

/* Called for each entry under a folder but its subfolders, with the entry's path relative to
 * that folder ('/' between the parts) and 1 for a regular file, 0 for anything else: a link
 * of any kind (a symbolic link, a junction), a device, a pipe; none is followed. 0 stops the
 * walk. */
typedef int (*tsj_release_found)(void *context, const char *path, int regular);

/* Calls found for every entry under folder and its subfolders, in no particular order. 0 when
 * a folder cannot be read, a path is longer than the platform's, or found stopped the walk. */
int tsj_release_walk(const char *folder, tsj_release_found found, void *context);

/* text, given in the caller's code page, as the UTF-8 that a feed holds: the same bytes on
 * Linux; on Windows converted from the ANSI code page (GBK on Chinese Windows). NULL when
 * memory runs out or the text is no text of that code page. The caller frees it. */
char *tsj_release_utf8(const char *text);

#endif
