// What the Win32 host's tests share: folders of their own, the helper program that plays the
// processes and windows the operations act on, and the fixture with a real host.
#pragma once

#include "host/win32/host_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsj::test {

// Wine maps drive Z: to the Linux root.
inline Text windows_path_of(const std::string& linux_path) {
    Text path = "Z:" + linux_path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

#ifdef TSJ_HOST_HELPER
inline const Text kHelper = windows_path_of(TSJ_HOST_HELPER);
#endif

inline Bytes read_whole(const Text& path) {
    Bytes data;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        data.append(buffer, got);
    CloseHandle(file);
    return data;
}

inline bool put(const Text& path, const Bytes& data) { return Win32Host().write_file(path, data); }

// Removes folder with everything in it, read-only files included.
inline void remove_folder_tree(const Text& path) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const Text name = entry.cFileName;
            if (name == "." || name == "..") continue;
            const Text child = path + "\\" + name;
            SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_folder_tree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

// A fresh folder of the test's own, removed with everything in it afterwards.
class Folder {
public:
    explicit Folder(const Text& parent, const Text& name = "") {
        path_ = parent + "tsj_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(GetTickCount()) + "_" + std::to_string(counter_++) + name;
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~Folder() { remove_folder_tree(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Text operator/(const Text& name) const { return path_ + "\\" + name; }
    const Text& path() const { return path_; }

private:
    static inline int counter_ = 0;
    Text path_;
};

inline Text temp_folder() {
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    return path;
}

#ifdef TSJ_HOST_HELPER
// A copy of the helper under a name no other test uses, so that name lookups see only ours.
inline Text helper_copy(const Folder& folder, const Text& name) {
    const Text path = folder / name;
    CopyFileA(kHelper.c_str(), path.c_str(), FALSE);
    return path;
}
#endif

// Starts a helper directly (not through the host under test) and keeps its process handle.
class Child {
public:
    explicit Child(const Text& command_line) {
        std::vector<char> line(command_line.begin(), command_line.end());
        line.push_back('\0');
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &started)) {
            CloseHandle(started.hThread);
            process_ = started.hProcess;
        }
    }
    ~Child() {
        if (process_) {
            TerminateProcess(process_, 1);
            CloseHandle(process_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return process_ != nullptr; }
    HANDLE handle() const { return process_; }
    bool ended_within(DWORD ms) const { return WaitForSingleObject(process_, ms) == WAIT_OBJECT_0; }
    DWORD exit_code() const {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE process_ = nullptr;
};

inline bool wait_until(DWORD ms, bool (*condition)(const Text&), const Text& argument) {
    for (DWORD waited = 0; waited < ms; waited += 50) {
        if (condition(argument)) return true;
        Sleep(50);
    }
    return condition(argument);
}

inline bool window_titled(const Text& title) {
    return FindWindowA(nullptr, title.c_str()) != nullptr;
}
inline bool is_missing(const Text& path) {
    return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

class Win32HostTest : public ::testing::Test {
protected:
    Win32Host host;
    Folder folder{temp_folder()};
};

}  // namespace tsj::test
