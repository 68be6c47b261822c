/* Stands in for the user's browser: appends the command line it was given to
 * "opened.txt" beside its own executable, and ends. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
    char path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    HANDLE file;
    DWORD written;
    (void)instance, (void)previous, (void)show;
    while (length > 0 && path[length - 1] != '\\') --length;
    lstrcpyA(path + length, "opened.txt");
    file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    WriteFile(file, command_line, lstrlenA(command_line), &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
    CloseHandle(file);
    return 0;
}
