/* A program of another name that owns a top-level window titled as the caller says, the way an
 * editor or an explorer window showing a file's name does.
 *   titled.exe <title> <ready-marker>
 * Writes the marker once the window exists, then keeps it until ended, at most 120 s. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    HWND window;
    HANDLE marker;
    MSG message;
    (void)previous, (void)command_line, (void)show;
    if (!argv || argc < 3) return 2;
    /* Never shown: a hidden window is found by its title all the same, and the tests' look for
     * the updater's boxes sees only visible ones. */
    window = CreateWindowW(L"STATIC", argv[1], WS_OVERLAPPED, 0, 0, 200, 100, NULL, NULL, instance,
                           NULL);
    if (!window) return 3;
    marker = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    SetTimer(NULL, 0, 120 * 1000, NULL);
    while (GetMessageW(&message, NULL, 0, 0) > 0 && message.message != WM_TIMER)
        DispatchMessageW(&message);
    return 0;
}
