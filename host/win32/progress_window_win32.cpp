// The Win32 host's progress window: a modeless dialog of the updater's own, from a template
// in memory as the boxes that ask are, with the line, a bar and a Cancel button. The bar is two
// static controls, a frame and the part done inside it (the system's progress bar lives in
// comctl32, which the updater does not load). Through the wide-character API, so that its
// texts read alike on every code page; a tool window, so that no taskbar button comes and goes
// with a download.
#include "host/http_transfer.h"
#include "host/win32/host_win32.h"
#include "host/win32/shown_text_win32.h"

namespace tsj {

namespace {

// Wide enough for the longest line, "99999 KB of 99999 KB (100%)", in any message font.
constexpr int kWidthCharacters = 44;

class Win32Progress : public ProgressWindow {
public:
    // Both calls do nothing with the null of a window that did not open.
    ~Win32Progress() override {
        DestroyWindow(window_);
        DeleteObject(font_);
    }

    bool open(const Text& title, const Text& cancel) override {
        EmptyDialogTemplate dialog_template = {};
        dialog_template.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        dialog_template.dialog.dwExtendedStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
        window_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &dialog_template.dialog,
                                             nullptr, procedure, reinterpret_cast<LPARAM>(this));
        if (!window_) return false;
        SetWindowTextW(window_, wide(CP_UTF8, title).get());
        font_ = message_font();
        lay_out(cancel);
        return true;
    }

    bool show(const Text& text, int percent) override {
        SetWindowTextW(line_, wide(CP_UTF8, text).get());
        // A length the server did not announce leaves the bar empty; the line still counts.
        const int done = percent > 0 ? (bar_.right - bar_.left - 2) * percent / 100 : 0;
        MoveWindow(done_, bar_.left + 1, bar_.top + 1, done, bar_.bottom - bar_.top - 2, TRUE);
        // The fetch's thread is the window's: its messages are handled here, between reads.
        MSG message;
        while (!cancelled_ && PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) &&
               message.message != WM_QUIT) {
            if (GetMessageW(&message, nullptr, 0, 0) <= 0) break;
            // Escape and the button's keys, as in the boxes.
            if (IsDialogMessageW(window_, &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return !cancelled_;
    }

private:
    void lay_out(const Text& cancel) {
        HDC dc = GetDC(window_);
        const HGDIOBJ before = SelectObject(dc, font_);
        TEXTMETRICW metrics = {};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, before);
        ReleaseDC(window_, dc);
        const int unit = metrics.tmAveCharWidth > 0 ? metrics.tmAveCharWidth : 8,
                  line = metrics.tmHeight > 0 ? metrics.tmHeight : 16, margin = line;
        const int inner = unit * kWidthCharacters, button_width = unit * 12,
                  button_height = line * 7 / 4;
        line_ = make_control(window_, kStaticClass, L"", SS_LEFT | SS_NOPREFIX, -1, font_, margin,
                             margin, inner, line);
        bar_ = RECT{margin, 2 * margin + line / 2, margin + inner, 2 * margin + line * 3 / 2};
        make_control(window_, kStaticClass, L"", SS_GRAYFRAME, -1, font_, bar_.left, bar_.top,
                     inner, line);
        // Filled with the highlight's colour (WM_CTLCOLORSTATIC), and as wide as the part done.
        done_ = make_control(window_, kStaticClass, L"", SS_LEFT, -1, font_, 0, 0, 0, 0);
        HWND button = make_control(window_, kButtonClass, wide(CP_UTF8, cancel).get(),
                                   WS_TABSTOP | BS_DEFPUSHBUTTON, IDCANCEL, font_,
                                   margin + inner - button_width, bar_.bottom + margin,
                                   button_width, button_height);
        show_centred(window_,
                     RECT{0, 0, inner + 2 * margin, bar_.bottom + 2 * margin + button_height});
        SetFocus(button);
    }

    static INT_PTR CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrW(window, DWLP_USER, lparam);
            return FALSE;  // the focus is set once the button is there
        }
        auto* self = reinterpret_cast<Win32Progress*>(GetWindowLongPtrW(window, DWLP_USER));
        if (!self) return FALSE;
        // Closing the window is Cancel too; the window itself goes with the fetch. Return comes
        // as IDOK when the button does not hold the focus, and the one button is Cancel.
        const bool button =
            message == WM_COMMAND && (LOWORD(wparam) == IDCANCEL || LOWORD(wparam) == IDOK);
        if (message == WM_CLOSE || button) {
            self->cancelled_ = true;
            return TRUE;
        }
        if (message == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lparam) == self->done_)
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_HIGHLIGHT));
        return FALSE;
    }

    HWND window_ = nullptr, line_ = nullptr, done_ = nullptr;
    HFONT font_ = nullptr;
    bool cancelled_ = false;
    RECT bar_ = {};
};

}  // namespace

void Win32Host::show_fetch_progress(const Text& title, const Text& cancel) {
    fetch_progress_setting() = ProgressSetting{title, cancel, make_window<Win32Progress>};
}

}  // namespace tsj
