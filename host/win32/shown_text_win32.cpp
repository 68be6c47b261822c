// The Win32 host's message boxes and their texts. The boxes go through the wide-character
// API: MessageBoxA would show the texts in the user's ANSI code page, which on a Western
// Windows (1252) turns every Chinese character into Latin letters.
#include "host/win32/shown_text_win32.h"
#include "host/win32/host_win32.h"

#include <cstddef>

namespace tsj {

// Neither code page makes more than one UTF-16 unit of a byte, so one pass into a buffer of
// the text's length does.
std::unique_ptr<WCHAR[]> wide(UINT code_page, const Text& text) {
    const int size = static_cast<int>(text.size());
    std::unique_ptr<WCHAR[]> out(new WCHAR[text.size() + 1]);
    // XP takes no flags with CP_UTF8; a byte that the code page cannot read becomes U+FFFD
    // (or the system's default character), so the rest of the text still shows. The count
    // is 0 on failure (an empty text included), never less.
    out[static_cast<std::size_t>(
        MultiByteToWideChar(code_page, 0, text.data(), size, out.get(), size))] = 0;
    return out;
}

HFONT message_font() {
    // XP's structure, which later systems still take: they only added a field at its end.
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = offsetof(NONCLIENTMETRICSW, lfMessageFont) + sizeof metrics.lfMessageFont;
    const HFONT font = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)
                           ? CreateFontIndirectW(&metrics.lfMessageFont)
                           : nullptr;
    return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

HWND make_control(HWND dialog, const WCHAR* kind, const WCHAR* text, DWORD style, int id,
                  HFONT font, int left, int top, int width, int height) {
    HWND control = CreateWindowExW(
        0, kind, text, WS_CHILD | WS_VISIBLE | style, left, top, width, height, dialog,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void show_centred(HWND window, RECT client) {
    AdjustWindowRectEx(&client, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
    const int width = client.right - client.left, height = client.bottom - client.top;
    SetWindowPos(window, HWND_TOPMOST, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, SWP_SHOWWINDOW);
}

// A box that asks is a dialog of the updater's own, from a template in memory with no
// controls: MessageBoxW names its buttons itself (Yes, No, Cancel in the system's language),
// and the task dialog that takes names for them needs Vista. The controls are made and laid
// out when it opens, in the font the system's message boxes use, which on every code page
// has the characters that MessageBoxW shows. The dialog manager gives Return to the default
// button (IDOK) and Escape and the close button to IDCANCEL.
namespace {

constexpr int kSkipButton = 3;
// Buttons of at least the width Windows' own boxes give theirs, in average characters.
constexpr int kButtonCharacters = 12;
// The widest text line, in average characters, before the text wraps.
constexpr int kTextCharacters = 64;

struct Box {
    std::unique_ptr<WCHAR[]> message, title, labels[3];
    HFONT font;
};

// The buttons that the choices name, from the right: skip (when named), later, ok.
const int kButtonIds[3] = {IDOK, IDCANCEL, kSkipButton};

SIZE text_size(HDC dc, const WCHAR* text, int width, UINT format) {
    RECT r = {0, 0, width, 0};
    DrawTextW(dc, text, -1, &r, format | DT_CALCRECT | DT_NOPREFIX);
    return SIZE{r.right, r.bottom};
}

void lay_out(HWND dialog, const Box& box) {
    SetWindowTextW(dialog, box.title.get());
    HDC dc = GetDC(dialog);
    const HGDIOBJ before = SelectObject(dc, box.font);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    const int unit = metrics.tmAveCharWidth > 0 ? metrics.tmAveCharWidth : 8,
              line = metrics.tmHeight > 0 ? metrics.tmHeight : 16, margin = line;
    const SIZE text =
        text_size(dc, box.message.get(), unit * kTextCharacters, DT_WORDBREAK | DT_EXPANDTABS);
    int count = 0, button_width = unit * kButtonCharacters;
    while (count < 3 && box.labels[count]) {
        const SIZE label = text_size(dc, box.labels[count].get(), 0, DT_SINGLELINE);
        if (label.cx + 4 * unit > button_width) button_width = label.cx + 4 * unit;
        ++count;
    }
    SelectObject(dc, before);
    ReleaseDC(dialog, dc);
    const int button_height = line * 7 / 4, gap = unit;
    const int buttons_width = count * button_width + (count - 1) * gap;
    const int inner = text.cx > buttons_width ? text.cx : buttons_width;
    RECT client = {0, 0, inner + 2 * margin, text.cy + button_height + 3 * margin};
    make_control(dialog, kStaticClass, box.message.get(), SS_LEFT | SS_NOPREFIX, -1, box.font,
                 margin, margin, text.cx, text.cy);
    for (int i = 0; i < count; ++i) {
        HWND button =
            make_control(dialog, kButtonClass, box.labels[i].get(),
                         WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), kButtonIds[i],
                         box.font, margin + inner - buttons_width + i * (button_width + gap),
                         text.cy + 2 * margin, button_width, button_height);
        if (i == 0) SetFocus(button);
    }
    show_centred(dialog, client);
    SetForegroundWindow(dialog);
}

INT_PTR CALLBACK box_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        lay_out(dialog, *reinterpret_cast<const Box*>(lparam));
        return FALSE;  // the focus is set
    }
    if (message == WM_COMMAND && HIWORD(wparam) == BN_CLICKED) {
        const int id = LOWORD(wparam);
        if (id == IDOK || id == IDCANCEL || id == kSkipButton) EndDialog(dialog, id);
        return TRUE;
    }
    return FALSE;
}

Answer ask_in_dialog(const Text& message, const Text& title, const Choices& choices) {
    Box box;
    box.message = wide(CP_UTF8, message);
    box.title = wide(CP_UTF8, title);
    box.labels[0] = wide(CP_UTF8, choices.ok);
    box.labels[1] = wide(CP_UTF8, choices.later);
    if (!choices.skip.empty()) box.labels[2] = wide(CP_UTF8, choices.skip);
    box.font = message_font();
    EmptyDialogTemplate dialog_template = {};
    dialog_template.dialog.style =
        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND;
    dialog_template.dialog.dwExtendedStyle = WS_EX_TOPMOST | WS_EX_DLGMODALFRAME;
    const INT_PTR chosen =
        DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &dialog_template.dialog, nullptr,
                                box_procedure, reinterpret_cast<LPARAM>(&box));
    DeleteObject(box.font);
    return chosen == IDOK          ? Answer::ok
           : chosen == IDCANCEL    ? Answer::later
           : chosen == kSkipButton ? Answer::skip
                                   : Answer::not_shown;
}

}  // namespace

Answer Win32Host::message_box(const Text& message, const Text& title, const Choices& choices) {
    if (!choices.later.empty()) return ask_in_dialog(message, title, choices);
    return MessageBoxW(nullptr, wide(CP_UTF8, message).get(), wide(CP_UTF8, title).get(),
                       MB_TOPMOST | MB_TASKMODAL)
               ? Answer::ok
               : Answer::not_shown;
}

// Three UTF-8 bytes at most for each UTF-16 unit, and a byte made one unit at most; the
// length counts the NUL that ends the text (a job's text holds no other).
Text Win32Host::narrow_to_utf8(const Text& text) {
    const std::unique_ptr<WCHAR[]> characters = wide(CP_ACP, text);
    Text out(text.size() * 3 + 1, '\0');
    const int length = WideCharToMultiByte(CP_UTF8, 0, characters.get(), -1, &out[0],
                                           static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(length > 0 ? static_cast<std::size_t>(length) - 1 : 0);
    return out;
}

bool Win32Host::user_language_is_chinese() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
}

}  // namespace tsj
