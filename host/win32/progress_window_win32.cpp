// The Win32 host's progress window: a small window of the updater's own with a bar that it
// draws itself (the system's progress bar lives in comctl32, which the updater does not
// load) and a Cancel button, through the wide-character API so that its texts read alike on
// every code page. A tool window, so that no taskbar button comes and goes with a download.
#include "host/http_transfer.h"
#include "host/win32/host_win32.h"
#include "host/win32/shown_text_win32.h"

namespace tsj {

// The window does not fit the updater's size bound in its largest configurations yet
// (TSJ_WIN32_PROGRESS in CMakeLists.txt): without it a Windows download stays unseen, as the
// contract allows where no window can be shown.
#ifdef TSJ_WIN32_PROGRESS
namespace {

const WCHAR kProgressClass[] = L"tolvan_sj_progress";
// Wide enough for the longest line, "99999 KB of 99999 KB (100%)", in any message font.
constexpr int kWidthCharacters = 44;

class Win32Progress : public ProgressWindow {
public:
    ~Win32Progress() override {
        if (window_) DestroyWindow(window_);
        if (font_) DeleteObject(font_);
    }

    bool open(const Text& title, const Text& cancel) override {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW window_class = {};
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = instance;
        window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        window_class.lpszClassName = kProgressClass;
        // A second fetch of the process finds the class made by the first.
        RegisterClassW(&window_class);
        window_ =
            CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_CONTROLPARENT, kProgressClass,
                            wide(CP_UTF8, title).get(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0,
                            0, nullptr, nullptr, instance, this);
        if (!window_) return false;
        font_ = message_font();
        lay_out(cancel);
        return true;
    }

    bool show(const Text& text, int percent) override {
        text_ = wide(CP_UTF8, text);
        percent_ = percent;
        InvalidateRect(window_, nullptr, FALSE);
        // The fetch's thread is the window's: its messages are handled here, between reads.
        MSG message;
        while (!cancelled_ && PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) &&
               message.message != WM_QUIT) {
            if (GetMessageW(&message, nullptr, 0, 0) <= 0) break;
            // Escape and the button's keys, as in a dialog.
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
        text_rect_ = RECT{margin, margin, margin + inner, margin + line};
        bar_rect_ = RECT{margin, 2 * margin + line / 2, margin + inner, 2 * margin + line * 3 / 2};
        HWND button = CreateWindowExW(0, L"BUTTON", wide(CP_UTF8, cancel).get(),
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                                      margin + inner - button_width, bar_rect_.bottom + margin,
                                      button_width, button_height, window_,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)),
                                      GetModuleHandleW(nullptr), nullptr);
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        show_centred(window_,
                     RECT{0, 0, inner + 2 * margin, bar_rect_.bottom + 2 * margin + button_height});
        SetFocus(button);
    }

    void paint() {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window_, &paint);
        RECT client;
        GetClientRect(window_, &client);
        FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
        if (text_) {
            const HGDIOBJ before = SelectObject(dc, font_);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
            RECT text = text_rect_;
            DrawTextW(dc, text_.get(), -1, &text, DT_SINGLELINE | DT_NOPREFIX);
            SelectObject(dc, before);
        }
        FrameRect(dc, &bar_rect_, GetSysColorBrush(COLOR_BTNSHADOW));
        // A length the server did not announce leaves the bar empty; the line still counts.
        if (percent_ > 0) {
            RECT done = {
                bar_rect_.left + 1, bar_rect_.top + 1,
                bar_rect_.left + 1 + (bar_rect_.right - bar_rect_.left - 2) * percent_ / 100,
                bar_rect_.bottom - 1};
            FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        EndPaint(window_, &paint);
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(
                                  reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
        auto* self = reinterpret_cast<Win32Progress*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // Closing the window is Cancel too; the window itself goes with the fetch. Return comes
        // as IDOK to a window that is no dialog, and its one button is Cancel.
        const bool button =
            message == WM_COMMAND && (LOWORD(wparam) == IDCANCEL || LOWORD(wparam) == IDOK);
        if (self && (message == WM_CLOSE || button)) {
            self->cancelled_ = true;
            return 0;
        }
        if (self && message == WM_PAINT) {
            self->paint();
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    std::unique_ptr<WCHAR[]> text_;
    int percent_ = 0;
    bool cancelled_ = false;
    RECT text_rect_ = {}, bar_rect_ = {};
};

}  // namespace

void Win32Host::show_fetch_progress(const Text& title, const Text& cancel) {
    fetch_progress_setting() = ProgressSetting{title, cancel, make_window<Win32Progress>};
}
#else
void Win32Host::show_fetch_progress(const Text&, const Text&) {}
#endif

}  // namespace tsj
