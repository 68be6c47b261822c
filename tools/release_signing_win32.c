/* The release command's cryptography on Windows, through CryptoAPI (advapi32 and crypt32, as
 * on Windows XP SP3): the PEM block is decoded with CryptStringToBinaryA, a PKCS#8 key
 * unwrapped here to its PKCS#1 form (Wine's crypt32 decodes no PKCS_PRIVATE_KEY_INFO) and
 * that turned into a PRIVATEKEYBLOB by CryptDecodeObjectEx, which the AES provider imports
 * and signs with. */
#include "release_signing.h"

#include <windows.h>
#include <wincrypt.h>

#include "tolvan_sj_job.h"

struct tsj_release_key {
    HCRYPTPROV provider; /* 0 for a key that is not RSA, which signs nothing */
    HCRYPTKEY key;
};

/* The DER bytes of the first PEM block whose label ends in "PRIVATE KEY", with its label;
 * NULL when there is none. The caller frees it with LocalFree. */
static BYTE *pem_private_key(const char *text, size_t size, const char **label, DWORD *der_size)
{
    static const char begin[] = "-----BEGIN ", end[] = "-----END ";
    const char *at = text, *stop = text + size;
    while (at < stop) {
        const char *block = strstr(at, begin), *label_end, *finish;
        BYTE *der;
        if (block == NULL) return NULL;
        *label = block + sizeof begin - 1;
        label_end = strstr(*label, "-----");
        finish = label_end != NULL ? strstr(label_end, end) : NULL;
        if (finish == NULL) return NULL;
        at = finish + sizeof end - 1;
        if (label_end - *label < 11 || memcmp(label_end - 11, "PRIVATE KEY", 11) != 0) continue;
        /* An encrypted key needs a passphrase, which this tool does not ask for. */
        if (strstr(block, "ENCRYPTED") != NULL && strstr(block, "ENCRYPTED") < finish) return NULL;
        finish = strstr(at, "-----");
        if (finish == NULL) return NULL;
        finish += 5;
        *der_size = 0;
        if (!CryptStringToBinaryA(block, (DWORD)(finish - block), CRYPT_STRING_BASE64HEADER, NULL,
                                  der_size, NULL, NULL))
            return NULL;
        der = (BYTE *)LocalAlloc(LMEM_FIXED, *der_size);
        if (der != NULL &&
            !CryptStringToBinaryA(block, (DWORD)(finish - block), CRYPT_STRING_BASE64HEADER, der,
                                  der_size, NULL, NULL)) {
            LocalFree(der);
            der = NULL;
        }
        return der;
    }
    return NULL;
}

/* The DER element at *at, of the tag given, no further than end: its contents, and *at moved
 * past it. NULL when the bytes are no such element. */
static const BYTE *der_element(const BYTE **at, const BYTE *end, BYTE tag, DWORD *size)
{
    const BYTE *p = *at;
    DWORD length, count;
    if (end - p < 2 || *p++ != tag) return NULL;
    length = *p++;
    if (length & 0x80) {
        /* Long form: up to four bytes of length, far above any key's. */
        count = length & 0x7F;
        if (count == 0 || count > 4 || (DWORD)(end - p) < count) return NULL;
        for (length = 0; count > 0; --count) length = (length << 8) | *p++;
    }
    if ((DWORD)(end - p) < length) return NULL;
    *at = p + length;
    *size = length;
    return p;
}

/* PKCS#8's PrivateKeyInfo: SEQUENCE { version, SEQUENCE { algorithm, parameters },
 * OCTET STRING key, ... }. 1 with *key the PKCS#1 RSAPrivateKey for an RSA key, 0 for a key
 * of another kind, -1 for bytes that are none. */
static int pkcs8_rsa_key(const BYTE *der, DWORD der_size, const BYTE **key, DWORD *key_size)
{
    static const BYTE rsa_encryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    const BYTE *at = der, *info, *algorithm, *oid, *end;
    DWORD size;
    if ((info = der_element(&at, der + der_size, 0x30, &size)) == NULL) return -1;
    end = info + size;
    at = info;
    if (der_element(&at, end, 0x02, &size) == NULL ||
        (algorithm = der_element(&at, end, 0x30, &size)) == NULL)
        return -1;
    *key = der_element(&at, end, 0x04, key_size);
    at = algorithm;
    if (*key == NULL || (oid = der_element(&at, algorithm + size, 0x06, &size)) == NULL) return -1;
    return size == sizeof rsa_encryption && memcmp(oid, rsa_encryption, size) == 0;
}

static int has_label(const char *label, const char *name)
{
    size_t length = strlen(name);
    return strncmp(label, name, length) == 0 && strncmp(label + length, "-----", 5) == 0;
}

/* The PRIVATEKEYBLOB of a PKCS#1 RSAPrivateKey; NULL when der is none. LocalFree frees it. */
static BYTE *rsa_key_blob(const BYTE *der, DWORD der_size, DWORD *blob_size)
{
    BYTE *blob = NULL;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, der,
                             der_size, CRYPT_DECODE_ALLOC_FLAG, NULL, &blob, blob_size))
        return NULL;
    return blob;
}

tsj_release_key *tsj_release_key_read(const char *path, int *rsa_bits)
{
    size_t size = 0;
    char *text = tsj_job_read_file(path, &size);
    const char *label = NULL;
    DWORD der_size = 0, blob_size = 0;
    BYTE *der = NULL, *blob = NULL;
    tsj_release_key *key = NULL;
    int other_kind = 0;

    if (text != NULL) der = pem_private_key(text, size, &label, &der_size);
    if (der != NULL && has_label(label, "PRIVATE KEY")) {
        const BYTE *rsa = NULL;
        DWORD rsa_size = 0;
        int kind = pkcs8_rsa_key(der, der_size, &rsa, &rsa_size);
        if (kind == 1) blob = rsa_key_blob(rsa, rsa_size, &blob_size);
        other_kind = kind == 0;
    } else if (der != NULL && has_label(label, "RSA PRIVATE KEY")) {
        blob = rsa_key_blob(der, der_size, &blob_size);
    } else if (der != NULL) {
        /* "EC PRIVATE KEY", "DSA PRIVATE KEY": a key, but none the updater takes. */
        other_kind = 1;
    }
    if ((blob != NULL || other_kind) && (key = (tsj_release_key *)calloc(1, sizeof *key)) != NULL) {
        *rsa_bits = 0;
        /* PRIVATEKEYBLOB: a BLOBHEADER, then an RSAPUBKEY whose bitlen is the modulus' size. */
        if (blob != NULL && blob_size >= sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) &&
            (!CryptAcquireContextA(&key->provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) ||
             !CryptImportKey(key->provider, blob, blob_size, 0, 0, &key->key))) {
            tsj_release_key_free(key);
            key = NULL;
        } else if (blob != NULL) {
            *rsa_bits = (int)((const RSAPUBKEY *)(blob + sizeof(BLOBHEADER)))->bitlen;
        }
    }
    if (blob != NULL) {
        SecureZeroMemory(blob, blob_size);
        LocalFree(blob);
    }
    if (der != NULL) {
        SecureZeroMemory(der, der_size);
        LocalFree(der);
    }
    free(text);
    return key;
}

/* A SHA-256 hash of data in provider; 0 on failure. */
static HCRYPTHASH hash_of(HCRYPTPROV provider, const void *data, size_t size)
{
    HCRYPTHASH hash = 0;
    const BYTE *at = (const BYTE *)data;
    if (!CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) return 0;
    /* CryptHashData takes a DWORD's worth at a time. */
    while (size > 0) {
        DWORD part = size > 0x40000000u ? 0x40000000u : (DWORD)size;
        if (!CryptHashData(hash, at, part, 0)) {
            CryptDestroyHash(hash);
            return 0;
        }
        at += part;
        size -= part;
    }
    return hash;
}

char *tsj_release_signature(tsj_release_key *key, const void *data, size_t size)
{
    HCRYPTHASH hash;
    BYTE *signature = NULL;
    DWORD signature_size = 0, i;
    char *digits = NULL;
    if (key->provider == 0 || (hash = hash_of(key->provider, data, size)) == 0) return NULL;
    /* The key imported from a PRIVATEKEYBLOB of CALG_RSA_KEYX is the context's exchange key. */
    if (CryptSignHashA(hash, AT_KEYEXCHANGE, NULL, 0, NULL, &signature_size) &&
        (signature = (BYTE *)malloc(signature_size)) != NULL &&
        CryptSignHashA(hash, AT_KEYEXCHANGE, NULL, 0, signature, &signature_size)) {
        /* CryptoAPI gives the signature least significant byte first; PKCS#1 and every
         * verifier (the updater's libcrypto and CryptoAPI checks alike) read it the other way. */
        for (i = 0; i < signature_size / 2; ++i) {
            BYTE byte = signature[i];
            signature[i] = signature[signature_size - 1 - i];
            signature[signature_size - 1 - i] = byte;
        }
        digits = tsj_job_digits_of(signature, signature_size);
    }
    free(signature);
    CryptDestroyHash(hash);
    return digits;
}

char *tsj_release_sha256(const void *data, size_t size)
{
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[32];
    DWORD digest_size = sizeof digest;
    char *digits = NULL;
    if (!CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return NULL;
    if ((hash = hash_of(provider, data, size)) != 0 &&
        CryptGetHashParam(hash, HP_HASHVAL, digest, &digest_size, 0) && digest_size == 32)
        digits = tsj_job_digits_of(digest, sizeof digest);
    if (hash != 0) CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    return digits;
}

char *tsj_release_utf8(const char *text)
{
    int wide_size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, NULL, 0), size;
    WCHAR *wide = wide_size > 0 ? (WCHAR *)malloc(sizeof(WCHAR) * (size_t)wide_size) : NULL;
    char *utf8 = NULL;
    if (wide != NULL &&
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide, wide_size) > 0 &&
        (size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL)) > 0 &&
        (utf8 = (char *)malloc((size_t)size)) != NULL &&
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, NULL, NULL) == 0) {
        free(utf8);
        utf8 = NULL;
    }
    free(wide);
    return utf8;
}

void tsj_release_key_free(tsj_release_key *key)
{
    if (key == NULL) return;
    if (key->key != 0) CryptDestroyKey(key->key);
    if (key->provider != 0) CryptReleaseContext(key->provider, 0);
    free(key);
}

/* path holds the folder's full path, used bytes of MAX_PATH; relative is where the part below
 * the walked folder begins (past its separator). Parts are joined with '/', which the file
 * calls take as '\\', so that the part below the folder is already as the feed writes it. The
 * ANSI calls give names in the ANSI code page, '?' for a character it lacks: neither passes
 * the path rule, so the caller refuses them by name. */
static int walk_below(char *path, size_t used, size_t relative, tsj_release_found found,
                      void *context)
{
    WIN32_FIND_DATAA entry;
    HANDLE search;
    int going = 1;
    if (used + 2 >= MAX_PATH) return 0;
    memcpy(path + used, "/*", 3);
    search = FindFirstFileA(path, &entry);
    path[used] = '\0';
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        size_t length = strlen(entry.cFileName);
        if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) continue;
        if (used + 1 + length >= MAX_PATH) {
            going = 0;
            break;
        }
        path[used] = '/';
        memcpy(path + used + 1, entry.cFileName, length + 1);
        /* A junction or symbolic link is reported, never followed out of the folder. */
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            going = found(context, path + relative, 0);
        else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            going = walk_below(path, used + 1 + length, relative, found, context);
        else
            going = found(context, path + relative, 1);
        path[used] = '\0';
    } while (going && FindNextFileA(search, &entry));
    if (going && GetLastError() != ERROR_NO_MORE_FILES) going = 0;
    FindClose(search);
    return going;
}

int tsj_release_walk(const char *folder, tsj_release_found found, void *context)
{
    char path[MAX_PATH];
    size_t used = strlen(folder);
    /* "C:\\" keeps its separator: "C:" alone is the drive's current folder. */
    while (used > 1 && (folder[used - 1] == '\\' || folder[used - 1] == '/') &&
           folder[used - 2] != ':')
        --used;
    if (used == 0 || used >= MAX_PATH) return 0;
    memcpy(path, folder, used);
    path[used] = '\0';
    return walk_below(path, used, used + 1, found, context);
}
