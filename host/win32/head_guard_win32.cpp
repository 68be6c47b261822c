#include "host/win32/head_guard_win32.h"

// Winsock 1's header, which windows.h brings and the test programs include first: Winsock 2's
// cannot follow it, and the functions here are the same in both.
#include <windows.h>
#include <psapi.h>
#include <winsock.h>

#include "host/win32/psapi_win32.h"
#include "host/win32/system_folder_win32.h"

namespace tsj {

namespace {

using GetProcessMemoryInfoFunction = BOOL(WINAPI*)(HANDLE, PROCESS_MEMORY_COUNTERS*, DWORD);
using GetSockOptFunction = int(WINAPI*)(SOCKET, int, int, char*, int*);
using GetPeerNameFunction = int(WINAPI*)(SOCKET, sockaddr*, int*);
using ShutdownFunction = int(WINAPI*)(SOCKET, int);

// Handle values are multiples of four, handed out from the lowest free one: a process of the
// updater's size never reaches this, and the walk costs a millisecond or two under Wine.
const UINT_PTR kHighestHandle = 0x10000;
// shutdown's "both directions", which only Winsock 2's header names.
const int kShutBoth = 2;

}  // namespace

std::uint64_t committed_bytes() {
    // psapi.dll on XP; it forwards to kernel32 from Windows 7 on.
    static const GetProcessMemoryInfoFunction function =
        bound<GetProcessMemoryInfoFunction>(load_system_dll("psapi.dll"), "GetProcessMemoryInfo");
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!function || !function(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PagefileUsage;
}

void cut_connections() {
    // WinINet has loaded Winsock already, so this takes the same module.
    const HMODULE winsock = load_system_dll("ws2_32.dll");
    const auto get_option = bound<GetSockOptFunction>(winsock, "getsockopt");
    const auto get_peer = bound<GetPeerNameFunction>(winsock, "getpeername");
    const auto shut_down = bound<ShutdownFunction>(winsock, "shutdown");
    if (!get_option || !get_peer || !shut_down) return;
    for (UINT_PTR value = 4; value < kHighestHandle; value += 4) {
        const SOCKET socket = value;
        int type = 0, size = sizeof type;
        // Room for an IPv6 address too.
        char peer[128];
        int peer_size = sizeof peer;
        // A value that is no socket fails the first call.
        if (get_option(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0 &&
            type == SOCK_STREAM &&
            get_peer(socket, reinterpret_cast<sockaddr*>(peer), &peer_size) == 0)
            shut_down(socket, kShutBoth);
    }
    FreeLibrary(winsock);
}

}  // namespace tsj
