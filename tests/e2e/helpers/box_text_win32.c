/* What the open message boxes say, as a user reads them: for each visible dialog window, its
 * title, a unit separator (0x1F), the text of its longest static control, and a record
 * separator (0x1E), all in UTF-8 on standard output. Read through the wide-character API, so
 * the texts are the characters on the screen whatever the code page.
 *   box_text.exe */
#include <windows.h>

#include <string.h>

static void put(const WCHAR* text) {
    char utf8[8192];
    DWORD wrote = 0;
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    if (length > 1)
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8, (DWORD)(length - 1), &wrote, NULL);
}

static BOOL CALLBACK longest_static(HWND child, LPARAM data) {
    WCHAR* best = (WCHAR*)data;
    WCHAR class_name[16], text[4096];
    if (!GetClassNameW(child, class_name, 16) || lstrcmpiW(class_name, L"Static") != 0) return TRUE;
    GetWindowTextW(child, text, 4096);
    if (lstrlenW(text) > lstrlenW(best)) lstrcpyW(best, text);
    return TRUE;
}

static BOOL CALLBACK one_box(HWND window, LPARAM data) {
    WCHAR class_name[16], title[1024], text[4096] = {0};
    (void)data;
    if (!IsWindowVisible(window) || !GetClassNameW(window, class_name, 16) ||
        lstrcmpW(class_name, L"#32770") != 0)
        return TRUE;
    GetWindowTextW(window, title, 1024);
    EnumChildWindows(window, longest_static, (LPARAM)text);
    put(title);
    put(L"\x1f");
    put(text);
    put(L"\x1e");
    return TRUE;
}

int main(void) {
    EnumWindows(one_box, 0);
    return 0;
}
