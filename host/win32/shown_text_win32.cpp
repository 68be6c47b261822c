// The Win32 host's message boxes and their texts. The boxes go through the wide-character
// API: MessageBoxA would show the texts in the user's ANSI code page, which on a Western
// Windows (1252) turns every Chinese character into Latin letters.
#include "host/win32/host_win32.h"

#include <windows.h>

#include <memory>

namespace tsj {

namespace {

// A text as UTF-16, NUL-ended; its length in *length. Neither code page makes more than one
// UTF-16 unit of a byte, so one pass into a buffer of the text's length does.
std::unique_ptr<WCHAR[]> wide(UINT code_page, const Text& text, int* length = nullptr) {
    const int size = static_cast<int>(text.size());
    std::unique_ptr<WCHAR[]> out(new WCHAR[text.size() + 1]);
    // XP takes no flags with CP_UTF8; a byte that the code page cannot read becomes U+FFFD
    // (or the system's default character), so the rest of the text still shows.
    // 0 on failure, never less.
    const int count = size ? MultiByteToWideChar(code_page, 0, text.data(), size, out.get(), size) : 0;
    out[static_cast<std::size_t>(count)] = 0;
    if (length) *length = count;
    return out;
}

}  // namespace

int Win32Host::message_box(const Text& message, unsigned flags, const Text& title) {
    UINT style = flags;
    if (!(style & MB_SYSTEMMODAL)) style |= MB_TASKMODAL;
    return MessageBoxW(nullptr, wide(CP_UTF8, message).get(), wide(CP_UTF8, title).get(), style) - 1;
}

// Three UTF-8 bytes at most for each UTF-16 unit of the text.
Text Win32Host::narrow_to_utf8(const Text& text) {
    int count = 0;
    const std::unique_ptr<WCHAR[]> characters = wide(CP_ACP, text, &count);
    Text out(static_cast<std::size_t>(count) * 3, '\0');
    out.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, characters.get(), count, &out[0], count * 3, nullptr, nullptr)));
    return out;
}

bool Win32Host::user_language_is_chinese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE; }

}  // namespace tsj
