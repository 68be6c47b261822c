// The Win32 host's one hidden window, its message handling and the end of the program.
#include "host/win32/host_win32.h"

#include <windows.h>

namespace tsj {

namespace {

const char kWindowClass[] = "tolvan_sj_hidden";
constexpr int kWindowSize = 10, kStoredLeft = 50, kStoredTop = 50;

// Handed to the window's creation through lpCreateParams; window_slot is the host's own
// member, since the creation event can end the program before CreateWindowExA returns.
struct WindowStart {
    Host* host;
    void (*on_create)(Host&);
    void** window_slot;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE: {
            const auto* start = static_cast<const WindowStart*>(
                reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
            *start->window_slot = window;
            // Centred without SWP_SHOWWINDOW, so it stays hidden.
            SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - kWindowSize) / 2,
                         (GetSystemMetrics(SM_CYSCREEN) - kWindowSize) / 2, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            start->on_create(*start->host);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wparam, lparam);
    }
}

}  // namespace

void Win32Host::process_events() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE) && message.message != WM_QUIT) {
        if (GetMessageA(&message, nullptr, 0, 0) <= 0) break;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void Win32Host::run_hidden_window(void (*on_create)(Host&)) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    RegisterClassA(&window_class);
    WindowStart start = {this, on_create, &window_};
    // A tool window never gets a taskbar button, should anything ever show it.
    HWND window =
        CreateWindowExA(WS_EX_TOOLWINDOW, kWindowClass, "", WS_POPUP, kStoredLeft, kStoredTop,
                        kWindowSize, kWindowSize, nullptr, nullptr, instance, &start);
    if (!window) return;
    MSG message;
    while (IsWindow(window) && GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    window_ = nullptr;
}

void Win32Host::exit_program(int code) {
    if (cleanup_ && !cleaned_up_) {
        cleaned_up_ = true;
        cleanup_();
    }
    if (window_) {
        HWND window = static_cast<HWND>(window_);
        window_ = nullptr;
        DestroyWindow(window);
    }
    ExitProcess(static_cast<UINT>(code));
}

}  // namespace tsj
