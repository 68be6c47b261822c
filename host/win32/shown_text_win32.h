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

// Sizes window for a client area of client's size, puts it topmost in the middle of the
// screen and shows it.
void show_centred(HWND window, RECT client);

}  // namespace tsj
