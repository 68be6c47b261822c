// The processes and windows that the Win32 host tests act on, one mode per argument list:
//   sleep <ms>                 sleeps, then exits 0
//   show <file>                writes its STARTUPINFO wShowWindow as decimal text to file
//   window <title>             shows a top-level window titled <title> until it is closed
//   stubborn <title>           the same, and a request to close the window is refused
//   exit <code> <marker file>  registers a cleanup that appends a line to the marker file,
//                              then ends through Win32Host::exit_program(code)
//   remove-self                starts the self-removal as a run's finish does, then ends
#include <windows.h>

#include <cstdlib>
#include <string>

#include "host/win32/host_win32.h"

namespace {

std::string g_marker;

void append_to_marker() {
    HANDLE file = CreateFileA(g_marker.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD wrote = 0;
    WriteFile(file, "cleanup\n", 8, &wrote, nullptr);
    CloseHandle(file);
}

bool g_refuses_close = false;

LRESULT CALLBACK titled_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE && g_refuses_close) return 0;
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(window, message, wparam, lparam);
}

int show_window_titled(const char* title) {
    // Bounded, so that a test that fails before ending it leaves nothing running for long.
    SetTimer(nullptr, 0, 60 * 1000, nullptr);
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = titled_window_procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "win32_host_helper";
    RegisterClassA(&window_class);
    CreateWindowExA(0, "win32_host_helper", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                    nullptr, nullptr, window_class.hInstance, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
        DispatchMessageA(&message);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sleep" && argc > 2) {
        Sleep(static_cast<DWORD>(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "show" && argc > 2) {
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        GetStartupInfoA(&startup);
        tsj::Win32Host host;
        return host.write_file(argv[2], std::to_string(startup.wShowWindow)) ? 0 : 1;
    }
    if (mode == "window" && argc > 2) return show_window_titled(argv[2]);
    if (mode == "stubborn" && argc > 2) {
        g_refuses_close = true;
        return show_window_titled(argv[2]);
    }
    if (mode == "exit" && argc > 3) {
        g_marker = argv[3];
        static tsj::Win32Host host;
        host.register_cleanup(append_to_marker);
        host.exit_program(std::atoi(argv[2]));
        return 100;
    }
    if (mode == "remove-self") {
        static tsj::Win32Host host;
        host.start_self_removal();
        host.process_events();
        host.exit_program(0);
        return 100;
    }
    return 2;
}
