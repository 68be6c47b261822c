// The Win32 host's run-log operations.
#include <windows.h>

#include "host/decimal.h"
#include "host/win32/host_win32.h"
#include "host/win32/win32_handle.h"

namespace tsj {

namespace {

// The file's last limit bytes, from the first whole line among them when it is longer, in a
// file made anew that is moved over it: a reader never sees half a log, and whatever stood at
// path (a link Wine cannot tell from a file) is replaced, not written through. A missing file
// gives an empty one. True, with the new file's identity, once it is in place.
bool keep_last(const Text& path, unsigned long limit, FileIdentity* identity) {
    Bytes tail;
    Handle in(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD size = in ? GetFileSize(in.get(), nullptr) : 0;
    if (in && size != INVALID_FILE_SIZE && size > 0) {
        const DWORD from = size > limit ? size - DWORD(limit) : 0;
        tail.assign(size - from, '\0');
        DWORD got = 0;
        if (SetFilePointer(in.get(), LONG(from), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
            !ReadFile(in.get(), &tail[0], DWORD(tail.size()), &got, nullptr))
            got = 0;
        tail.resize(got);
        const std::size_t line = from > 0 ? tail.find('\n') : Text::npos;
        if (line != Text::npos) tail.erase(0, line + 1);
    }
    in.close();
    Text temp;
    Handle out(fresh_file_beside(path, GENERIC_WRITE, FILE_SHARE_DELETE, 0, &temp));
    if (!out) return false;
    if (write_all(out.get(), tail) && handle_identity(out.get(), identity) &&
        MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    out.close();
    DeleteFileA(temp.c_str());
    return false;
}

Handle open_log(const Text& path) {
    return Handle(CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

// Only a file this run made is appended to: the log found at the first line (perhaps a link
// planted in its place) gives its last lines to a new one first, as the trim does.
void Win32Host::append_log(const Text& path, const Text& line, unsigned long limit) {
    const DWORD saved = GetLastError();
    Handle file(path == log_path_ ? open_log(path) : Handle());
    FileIdentity found;
    if (!file || !handle_identity(file.get(), &found) || !(found == log_identity_)) {
        file.close();
        log_path_.clear();
        if (keep_last(path, limit, &log_identity_)) {
            file = open_log(path);
            if (file && handle_identity(file.get(), &found) && found == log_identity_)
                log_path_ = path;
            else
                file.close();
        }
    }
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
        if (size != INVALID_SET_FILE_POINTER && size > limit &&
            !keep_last(path, limit, &log_identity_))
            log_path_.clear();
    }
    // The log is not one of the run's operations: the cause it records must survive it.
    SetLastError(saved);
}

Text Win32Host::local_time() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return date_time_text(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
}

unsigned long Win32Host::last_error() { return GetLastError(); }

}  // namespace tsj
