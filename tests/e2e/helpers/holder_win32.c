/* Holds a file open the way a program that cannot be ended would: no delete or write
 * sharing, so the file can be neither deleted, renamed nor overwritten while it runs.
 *   holder.exe <file> <ready-marker>
 * Writes the marker once the file is held, then holds it until ended, at most 120 s. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    HANDLE held, marker;
    (void)instance, (void)previous, (void)command_line, (void)show;
    if (!argv || argc < 3) return 2;
    held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (held == INVALID_HANDLE_VALUE) return 3;
    marker = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    Sleep(120 * 1000);
    CloseHandle(held);
    return 0;
}
