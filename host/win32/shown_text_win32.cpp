// The Win32 host's message boxes and their texts. The boxes go through the wide-character
// API: MessageBoxA would show the texts in the user's ANSI code page, which on a Western
// Windows (1252) turns every Chinese character into Latin letters.
#include "host/win32/host_win32.h"

#include <windows.h>

#include <memory>

namespace tsj {

namespace {

// A text as UTF-16, NUL-ended. Neither code page makes more than one UTF-16 unit of a byte,
// so one pass into a buffer of the text's length does.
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

}  // namespace

BoxAnswer Win32Host::message_box(const Text& message, const Text& title) {
    // With one OK button every way of closing the box gives IDOK; 0 is a box never shown.
    return MessageBoxW(nullptr, wide(CP_UTF8, message).get(), wide(CP_UTF8, title).get(),
                       MB_TOPMOST | MB_TASKMODAL) == 0
               ? BoxAnswer::not_shown
               : BoxAnswer::ok;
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
