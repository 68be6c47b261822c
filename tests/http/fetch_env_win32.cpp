#include "tests/http/fetch_env.h"

#include "host/win32/http_win32.h"

#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace tsj::test {

namespace {

const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The store's own context of the CA, kept so that exactly this certificate can be deleted later;
// null while none is added.
PCCERT_CONTEXT added_ca = nullptr;

}  // namespace

Bytes fetch(const Text& url, const FetchBounds& bounds, bool pinned, PartialBody* part) {
    Win32FetchOptions options;
    options.bounds = bounds;
    options.part = part;
    return http_fetch_win32(url, pinned, options);
}

Text summary() { return http_summary_win32(); }

bool under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Wine shows the Unix root as drive Z:.
Text local_path(const Text& unix_path) { return "Z:" + unix_path; }

// Wine's certificate chains take their roots from the registry's root store as well as from
// the Linux system store, so the CA goes into this run's own prefix only.
void trust_ca(const Text& pem_path, bool trusted) {
    if (!trusted) {
        // The delete frees the context even when it fails, so the pointer must be dropped
        // afterwards.
        if (added_ca) CertDeleteCertificateFromStore(added_ca);
        added_ca = nullptr;
        return;
    }
    std::ifstream in(local_path(pem_path), std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    // The first call only asks for the decoded size, the second fills the buffer. Text without the
    // PEM header lines, such as that of an unreadable file, fails here and nothing is added.
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr))
        return;
    std::string der(size, '\0');
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(&der[0]), &size, nullptr, nullptr);
    HCERTSTORE root = CertOpenSystemStoreA(0, "ROOT");
    if (!root) return;
    // Replacing lets the call succeed when an earlier run left the same certificate behind.
    CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                     reinterpret_cast<const BYTE*>(der.data()), size,
                                     CERT_STORE_ADD_REPLACE_EXISTING, &added_ca);
    // With flag 0 the store stays valid for as long as added_ca refers to it, so the later delete
    // still works.
    CertCloseStore(root, 0);
}

// The settings a Windows user makes in the Internet options, in this run's prefix.
void use_proxy(const Text& host_port, const Text& bypass) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    DWORD enable = host_port.empty() ? 0 : 1;
    RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                   sizeof enable);
    for (const auto& value :
         {std::make_pair("ProxyServer", host_port), std::make_pair("ProxyOverride", bypass)}) {
        // An empty text deletes the value, so no old server or bypass lingers; the result is
        // ignored, as the value may not exist. The size of a stored text includes its terminating
        // zero, as REG_SZ needs.
        if (value.second.empty())
            RegDeleteValueA(key, value.first);
        else
            RegSetValueExA(key, value.first, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value.second.c_str()),
                           static_cast<DWORD>(value.second.size() + 1));
    }
    RegCloseKey(key);
}

ChildFetch fetch_in_new_process(const Text& url) {
    ChildFetch result;
    char folder[MAX_PATH], out[MAX_PATH];
    // With 0 as the number, the call picks a unique name and also creates the file, so it has to
    // be deleted even if the child never starts.
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "tsj", 0, out))
        return result;
    Text command = "\"" + local_path(TSJ_FETCH_ONCE_PATH) + "\" \"" + url + "\" \"" + out + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Starts as a failure, so a program that could not be started leaves ran false.
    DWORD code = 1;
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        // Before the process ends, its exit code would read as STILL_ACTIVE.
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    const Text summary_path = Text(out) + ".summary";
    if (code == 0) {
        std::ifstream body(out, std::ios::binary), line(summary_path, std::ios::binary);
        result.body.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
        result.summary.assign(std::istreambuf_iterator<char>(line),
                              std::istreambuf_iterator<char>());
        result.ran = true;
    }
    // The streams were closed at the end of the block above; Windows would refuse to delete files
    // they still held open.
    DeleteFileA(out);
    DeleteFileA(summary_path.c_str());
    return result;
}

}  // namespace tsj::test
