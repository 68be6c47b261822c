#include "host/win32/late_imports_win32.h"

#include <windows.h>

#include <cstddef>

#include "host/win32/system_folder_win32.h"

// Each function with the bytes its arguments take, which its stdcall name carries; one a line,
// kept from clang-format, which folds such lists differently from one run to the next.
// clang-format off
#define TSJ_WININET_FUNCTIONS(X) \
    X(HttpOpenRequestA, 32) \
    X(HttpQueryInfoA, 20) \
    X(HttpSendRequestA, 20) \
    X(InternetCanonicalizeUrlA, 16) \
    X(InternetCloseHandle, 4) \
    X(InternetCombineUrlA, 20) \
    X(InternetConnectA, 32) \
    X(InternetCrackUrlA, 16) \
    X(InternetOpenA, 20) \
    X(InternetReadFile, 16) \
    X(InternetSetOptionA, 16)
#define TSJ_CRYPT32_FUNCTIONS(X) \
    X(CryptDecodeObjectEx, 32) \
    X(CryptImportPublicKeyInfo, 16)
// clang-format on

// The slots, zero until bound: in the image's zeroed data, so that they add no section that
// the file must carry.
#define TSJ_SLOT(function, argument_bytes)                                                 \
    extern "C" void* tsj_slot_##function __asm__("__imp__" #function "@" #argument_bytes); \
    void* tsj_slot_##function = nullptr;
TSJ_WININET_FUNCTIONS(TSJ_SLOT)
TSJ_CRYPT32_FUNCTIONS(TSJ_SLOT)

namespace tsj {

namespace {

struct LateImport {
    void** slot;
    const char* name;
};

#define TSJ_ENTRY(function, argument_bytes) {&tsj_slot_##function, #function},
const LateImport kWinInet[] = {TSJ_WININET_FUNCTIONS(TSJ_ENTRY)};
const LateImport kCrypt32[] = {TSJ_CRYPT32_FUNCTIONS(TSJ_ENTRY)};

bool bind(bool& bound, const char* dll, const LateImport* imports, std::size_t count) {
    if (bound) return true;
    const HMODULE module = load_system_dll(dll);
    if (!module) return false;
    for (std::size_t i = 0; i < count; ++i) {
        // Through void* since GetProcAddress's FARPROC has no parameters of its own.
        void* function = reinterpret_cast<void*>(GetProcAddress(module, imports[i].name));
        if (!function) return false;
        *imports[i].slot = function;
    }
    bound = true;
    return true;
}

}  // namespace

bool bind_wininet() {
    static bool bound = false;
    return bind(bound, "wininet.dll", kWinInet, sizeof kWinInet / sizeof kWinInet[0]);
}

bool bind_crypt32() {
    static bool bound = false;
    return bind(bound, "crypt32.dll", kCrypt32, sizeof kCrypt32 / sizeof kCrypt32[0]);
}

}  // namespace tsj
