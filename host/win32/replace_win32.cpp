// The Win32 host's operations for replacing the target safely: attributes, durable writes,
// the one-step replace, the held file, identities of files and folders, the update lock and
// the code page's lead bytes and its conversion from UTF-8.
#include <windows.h>

#include "host/win32/host_win32.h"
#include "host/win32/psapi_win32.h"
#include "host/win32/system_folder_win32.h"
#include "host/win32/win32_handle.h"

namespace tsj {

GetModuleFileNameExAFunction get_module_file_name_ex() {
    static GetModuleFileNameExAFunction function = nullptr;
    static bool looked = false;
    if (!looked) {
        looked = true;
        const Text psapi = system_file("psapi.dll");
        if (!psapi.empty())
            function = bound<GetModuleFileNameExAFunction>(LoadLibraryA(psapi.c_str()),
                                                           "GetModuleFileNameExA");
    }
    return function;
}

bool handle_identity(HANDLE file, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    *identity = FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

bool file_identity(const Text& path, bool folder, FileIdentity* identity) {
    // No access asked, and every sharing allowed: a running executable or an open folder
    // can be looked at this way.
    Handle file(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0,
                            nullptr));
    if (!file) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return false;
    if (folder != ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) return false;
    *identity = FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// GetFileAttributes looks at a link itself, and its bits are the contract's.
static_assert(kAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT, "host.h's bit is Windows'");
unsigned Win32Host::file_attributes(const Text& path) { return GetFileAttributesA(path.c_str()); }

// Eight tries: a name taken by a file planted there, or by a killed run's, is passed over.
Handle fresh_file_beside(const Text& path, DWORD access, DWORD share, DWORD attributes,
                         Text* made) {
    DWORD mix = GetTickCount() ^ (GetCurrentProcessId() << 12);
    for (int attempt = 0; attempt < 8; ++attempt, mix = mix * 69069u + 1u) {
        *made = path + ".tsj";
        for (DWORD bits = mix, i = 0; i < 8; ++i, bits >>= 4) *made += char('a' + (bits & 15));
        Handle file(CreateFileA(made->c_str(), access, share, nullptr, CREATE_NEW,
                                attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return Handle();
}

// Wine deletes the file that a Unix symbolic link leads to, not the link (Windows removes the
// link itself), and cannot tell the one from the other: the name is first taken over by an
// empty file of this run's own, so that only that one goes. Where the move is refused (a file
// held open with delete sharing, which Windows will not replace but lets go), the plain delete
// has the last word; Wine moves over any link, so a link never gets there.
bool delete_through_own_file(const Text& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    Text made;
    Handle file(fresh_file_beside(path, GENERIC_WRITE, FILE_SHARE_DELETE, 0, &made));
    if (file) {
        file.close();
        if (!MoveFileExA(made.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
            DeleteFileA(made.c_str());
    }
    return DeleteFileA(path.c_str()) != FALSE;
}

// A write or a delete of path that a kill cut short leaves its fresh file beside path, under
// a name of its own that no later write takes over: each is found by that name's shape (the
// file name, ".tsj" and eight of the letters a to p, as fresh_file_beside makes them) and goes.
void delete_cut_writes(const Text& path) {
    const std::size_t folder = path.rfind('\\') + 1;
    const Text name = path.substr(folder) + ".tsj";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + ".tsj*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // The search matched the pattern on the long name: a short name has one dot at most,
        // and each name of the updater's own has an ending, so the pattern has two.
        const std::string_view seen(found.cFileName);
        bool shaped = seen.size() == name.size() + 8;
        for (std::size_t i = name.size(); shaped && i < seen.size(); ++i)
            shaped = seen[i] >= 'a' && seen[i] <= 'p';
        if (shaped && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            delete_through_own_file(path.substr(0, folder) + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// CreateFileA of an empty path fails, so it needs no test of its own.
bool written_file(const Text& path, const Bytes& data, DWORD share, DWORD attributes, bool durable,
                  Handle* kept, FileIdentity* kept_identity) {
    delete_cut_writes(path);
    Text made;
    Handle file(fresh_file_beside(path, GENERIC_READ | GENERIC_WRITE, share | FILE_SHARE_DELETE,
                                  attributes, &made));
    if (!file) return false;
    if (!write_all(file.get(), data) || (durable && !FlushFileBuffers(file.get())) ||
        (kept_identity && !handle_identity(file.get(), kept_identity)) ||
        !MoveFileExA(made.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0))) {
        const DWORD error = GetLastError();
        file.close();
        DeleteFileA(made.c_str());
        SetLastError(error);
        return false;
    }
    if (!kept) return file.close();
    kept->reset(file.release());
    return true;
}

bool Win32Host::write_file_durably(const Text& path, const Bytes& data) {
    return written_file(path, data, 0, 0, true, nullptr);
}

// Windows has no mode to give: the durable write is already made beside and moved over.
bool Win32Host::write_data_file(const Text& path, const Bytes& data) {
    return write_file_durably(path, data);
}

// MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk; both flags exist since
// Windows NT.
bool Win32Host::replace_file(const Text& source, const Text& target) {
    return MoveFileExA(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

namespace {

bool read_from_start(HANDLE file, Bytes* data) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || size.QuadPart > 0x7FFFFFFF)
        return false;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    data->assign(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < data->size()) {
        DWORD got = 0;
        if (!ReadFile(file, &(*data)[done], static_cast<DWORD>(data->size() - done), &got,
                      nullptr) ||
            got == 0)
            return false;
        done += got;
    }
    return true;
}

}  // namespace

// Readers and the updater's own rename are let in (FILE_SHARE_DELETE); writers are not, so
// the bytes checked are the bytes renamed. A file renamed over the held one is caught by
// held_file_sha256 and held_file_unchanged, which compare identities.
bool Win32Host::hold_file(const Text& path, Bytes* data) {
    release_held_file();
    held_.reset(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held_ || !handle_identity(held_.get(), &held_identity_)) {
        release_held_file();
        return false;
    }
    held_path_ = path;
    if (data && !read_from_start(held_.get(), data)) {
        release_held_file();
        return false;
    }
    return true;
}

// Opened as hold_file opens, but for writing too: the handle that writes is the one that
// keeps other writers out, so no moment passes between the write and the hold.
bool Win32Host::write_held_file(const Text& path, const Bytes& data, unsigned attributes,
                                bool durable) {
    release_held_file();
    if (!written_file(path, data, FILE_SHARE_READ | FILE_SHARE_DELETE, attributes & kAttributeMask,
                      durable, &held_, &held_identity_))
        return false;
    held_path_ = path;
    return true;
}

// The identity taken when the file was opened: a file's does not change while it is open,
// and Wine gives the volume of a handle whose file was renamed since as 0.
bool Win32Host::held_file_named() {
    FileIdentity named;
    return held_ && file_identity(held_path_, false, &named) && held_identity_ == named;
}

// Writers are kept out for as long as the file is held.
bool Win32Host::held_file_unchanged() { return held_file_named(); }

void Win32Host::release_held_file() {
    held_.reset();
    held_path_.clear();
}

bool Win32Host::same_folder(const Text& a, const Text& b) {
    FileIdentity ia, ib;
    return file_identity(a, true, &ia) && file_identity(b, true, &ib) && ia == ib;
}

// A named mutex lives as long as a process holds a handle to it, so a killed updater never
// leaves the target locked. Local\: the user's own session, as the staging folder is the
// user's own.
UpdateLock Win32Host::take_update_lock(const Text&, const Text& key) {
    if (lock_) return UpdateLock::taken;
    const Text name = "Local\\tolvan_sj-" + key;
    Handle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
    if (!mutex) return UpdateLock::failed;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return UpdateLock::held_elsewhere;
    lock_ = mutex.release();
    return UpdateLock::taken;
}

bool Win32Host::is_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

bool Win32Host::folds_letter_case() { return true; }

Text Win32Host::from_utf8(const Text& text) {
    const int size = static_cast<int>(text.size());
    // UTF-16 takes at most one unit for each UTF-8 byte, and no ANSI code page more than
    // three bytes for one unit (UTF-8 itself, where Windows is set to use it as the ANSI code
    // page). One buffer holds both, the units after the bytes' room.
    Text buffer(5 * text.size() + 2, '\0');
    wchar_t* wide = reinterpret_cast<wchar_t*>(&buffer[(3 * text.size() + 1) & ~std::size_t(1)]);
    const int count = size > 0 ? MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide, size) : 0;
    const int length = count > 0 ? WideCharToMultiByte(CP_ACP, 0, wide, count, &buffer[0], 3 * size,
                                                       nullptr, nullptr)
                                 : 0;
    buffer.resize(length > 0 ? std::size_t(length) : 0);
    return buffer;
}

}  // namespace tsj
