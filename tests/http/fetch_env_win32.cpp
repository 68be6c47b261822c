#include "tests/http/fetch_env.h"

#include "host/win32/http_win32.h"

#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tsj::test {

namespace {

const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

PCCERT_CONTEXT added_ca = nullptr;

}  // namespace

Bytes fetch(const Text& url) { return http_fetch_win32(url); }

bool under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Wine shows the Unix root as drive Z:.
Text local_path(const Text& unix_path) { return "Z:" + unix_path; }

// Wine's certificate chains take their roots from the registry's root store as well as from
// the Linux system store, so the CA goes into this run's own prefix only.
void trust_ca(const Text& pem_path, bool trusted) {
    if (!trusted) {
        if (added_ca) CertDeleteCertificateFromStore(added_ca);
        added_ca = nullptr;
        return;
    }
    std::ifstream in(local_path(pem_path), std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr))
        return;
    std::string der(size, '\0');
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(&der[0]), &size, nullptr, nullptr);
    HCERTSTORE root = CertOpenSystemStoreA(0, "ROOT");
    if (!root) return;
    CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                     reinterpret_cast<const BYTE*>(der.data()), size,
                                     CERT_STORE_ADD_REPLACE_EXISTING, &added_ca);
    CertCloseStore(root, 0);
}

// The settings a Windows user makes in the Internet options, in this run's prefix.
void use_proxy(const Text& host_port) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    DWORD enable = host_port.empty() ? 0 : 1;
    RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                   sizeof enable);
    if (host_port.empty())
        RegDeleteValueA(key, "ProxyServer");
    else
        RegSetValueExA(key, "ProxyServer", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(host_port.c_str()),
                       static_cast<DWORD>(host_port.size() + 1));
    RegCloseKey(key);
}

void set_timeouts(unsigned long connect_ms, unsigned long idle_ms) {
    set_http_timeouts_for_tests(connect_ms, idle_ms);
}

}  // namespace tsj::test
