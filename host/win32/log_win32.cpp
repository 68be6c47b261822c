// The Win32 host's run-log operations.
#include <windows.h>

#include "host/win32/host_win32.h"
#include "host/win32/win32_handle.h"

namespace tsj {

namespace {

void two_digits(Text& out, unsigned value) {
    out += char('0' + value / 10 % 10);
    out += char('0' + value % 10);
}

// The file's last limit bytes, from the first whole line among them, through a temporary
// moved over it: a reader never sees half a log.
void keep_last(const Text& path, DWORD size, unsigned long limit) {
    Handle in(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in || SetFilePointer(in.get(), LONG(size - limit), nullptr, FILE_BEGIN) ==
                   INVALID_SET_FILE_POINTER)
        return;
    Bytes tail(limit, '\0');
    DWORD got = 0;
    if (!ReadFile(in.get(), &tail[0], DWORD(limit), &got, nullptr) || got == 0) return;
    tail.resize(got);
    in.close();
    const std::size_t line = tail.find('\n');
    if (line != Text::npos) tail.erase(0, line + 1);
    // Made anew (CREATE_NEW) under a name of this run's own: a file or a link planted in the
    // staging folder is never written through, nor moved in the log's place. (Deleting a
    // planted link first would not do: Wine deletes the file the link leads to.)
    Text temp = path + ".cut";
    for (DWORD mix = GetTickCount() ^ (GetCurrentProcessId() << 12), i = 0; i < 8; ++i, mix >>= 4)
        temp += char('a' + (mix & 15));
    Handle out(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return;
    const bool written = write_all(out.get(), tail);
    if (out.close() && written)
        MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    else
        DeleteFileA(temp.c_str());
}

}  // namespace

void Win32Host::append_log(const Text& path, const Text& line, unsigned long limit) {
    const DWORD saved = GetLastError();
    Handle file(CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA, FILE_SHARE_READ,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
        // A last line cut short (a full disk, a crash mid-write) would join this one.
        char last = '\n';
        DWORD done = 0;
        if (SetFilePointer(file.get(), -1, nullptr, FILE_END) != INVALID_SET_FILE_POINTER)
            ReadFile(file.get(), &last, 1, &done, nullptr);
        if (last != '\n') WriteFile(file.get(), "\r\n", 2, &done, nullptr);
        // CR LF, so that Notepad on every Windows shows one line per step.
        write_all(file.get(), line + "\r\n");
        // Written at its end: where the file now stands is its size.
        const DWORD size = SetFilePointer(file.get(), 0, nullptr, FILE_CURRENT);
        file.close();
        if (size != INVALID_SET_FILE_POINTER && size > limit) keep_last(path, size, limit);
    }
    // The log is not one of the run's operations: the cause it records must survive it.
    SetLastError(saved);
}

Text Win32Host::local_time() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    Text text;
    two_digits(text, now.wYear / 100);
    two_digits(text, now.wYear % 100);
    text += '-';
    two_digits(text, now.wMonth);
    text += '-';
    two_digits(text, now.wDay);
    text += ' ';
    two_digits(text, now.wHour);
    text += ':';
    two_digits(text, now.wMinute);
    text += ':';
    two_digits(text, now.wSecond);
    return text;
}

unsigned long Win32Host::last_error() { return GetLastError(); }

}  // namespace tsj
