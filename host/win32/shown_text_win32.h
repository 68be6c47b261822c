// What the Win32 host's boxes and its progress window both show texts with.
#pragma once

#include <windows.h>

#include <memory>

#include "host/host.h"

namespace tsj {

// A text of code_page (CP_UTF8, CP_ACP) as UTF-16, NUL-ended.
std::unique_ptr<WCHAR[]> wide(UINT code_page, const Text& text);

// The font the system's message boxes use, which on every code page has the characters that
// MessageBoxW shows; the caller deletes it (deleting the stock font it falls back to does
// nothing).
HFONT message_font();

// A dialog template with no controls, no menu, the dialog class and no title: the updater's
// own dialogs make and lay out their controls once they are open, in message_font().
struct alignas(4) EmptyDialogTemplate {
    DLGTEMPLATE dialog;
    WORD menu, window_class, title;
};

// The system's window classes of the controls that the updater's dialogs hold; one copy in
// the image for all of them.
inline constexpr WCHAR kStaticClass[] = L"STATIC";
inline constexpr WCHAR kButtonClass[] = L"BUTTON";

// A visible child control of dialog, of the window class kind, in font, at left and top of
// the dialog's client area.
HWND make_control(HWND dialog, const WCHAR* kind, const WCHAR* text, DWORD style, int id,
                  HFONT font, int left, int top, int width, int height);

// Sizes window for a client area of client's size, puts it topmost in the middle of the
// screen and shows it.
void show_centred(HWND window, RECT client);

}  // namespace tsj
