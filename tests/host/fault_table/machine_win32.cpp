/*
 * Gives the fault table its Windows machine through the Win32 ANSI calls, with some file helpers
 * taken from the Win32 host fixture. Processes are recognised by the path of their image:
 * open_ours makes that decision for both the listing and the ending of programs, so the two agree
 * on what belongs to a folder. The application-data folder is the user's own and outlives a run,
 * so callers narrow files_under there by a name prefix. End the programs before removing their
 * folder, since Windows does not delete the file of a running executable.
 */
#include "tests/host/fault_table/machine.h"

#include <windows.h>
#include <psapi.h>
#include <shlobj.h>

#include <vector>

#include "host/ascii_text.h"
#include "tests/host/win32/win32_host_fixture.h"

namespace tsj::test {

const char kSeparator = '\\';

Text make_scratch_folder() {
    char temp[MAX_PATH];
    if (!GetTempPathA(MAX_PATH, temp)) return Text();
    // GetTempPathA's result already ends with a backslash. CreateDirectoryA fails on an existing
    // name, so a returned folder is new and empty.
    const Text folder = Text(temp) + "tsj-fault-table-" + std::to_string(GetCurrentProcessId()) +
                        "-" + std::to_string(GetTickCount());
    return CreateDirectoryA(folder.c_str(), nullptr) ? folder : Text();
}

void remove_tree(const Text& folder) { remove_folder_tree(folder); }

void remove_file(const Text& path) {
    // DeleteFileA refuses a read-only file, so the attributes are reset first.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
}

bool make_folder(const Text& folder) { return CreateDirectoryA(folder.c_str(), nullptr) != FALSE; }

bool put_file(const Text& path, const Bytes& data) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole =
        WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
        written == data.size();
    // CloseHandle stands first so that the handle is released after a failed or short write too.
    return CloseHandle(file) && whole;
}

Bytes whole_file(const Text& path) { return read_whole(path); }

bool missing(const Text& path) {
    return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

Text build_tree_path(const char* linux_path) { return windows_path_of(linux_path); }

// The shell's folder comes from the prefix's registry, which a test shares with every other
// test of the prefix: the run's files there are told apart by their names.
Text use_application_data(const Text&) {
    char path[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_APPDATA, FALSE)) return Text();
    Text folder = path;
    // files_under puts its own backslash before each name, so one at the end here would be doubled
    // in the paths it returns.
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder;
}

// Win32 itself removes the variable when the value is null, so no branch is needed.
void set_variable(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

bool set_current_folder(const Text& folder) {
    return SetCurrentDirectoryA(folder.c_str()) != FALSE;
}

std::map<Text, Bytes> files_under(const Text& folder, const Text& name_prefix) {
    std::map<Text, Bytes> files;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return files;
    // FindFirstFileA has already filled entry with the first match, so the body runs before
    // FindNextFileA is asked for another.
    do {
        const Text name = entry.cFileName;
        if (name == "." || name == "..") continue;
        const Text child = folder + "\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            for (auto& file : files_under(child, name_prefix)) files.insert(std::move(file));
        } else if (name.compare(0, name_prefix.size(), name_prefix) == 0) {
            files[child] = whole_file(child);
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return files;
}

unsigned long start_program(const Text& exe) {
    std::vector<char> line(exe.begin(), exe.end());
    // With no application name given, CreateProcessA takes the program from the command line and
    // would try to split an unquoted path at its blanks, as in "C:\my dir\app.exe". The line is
    // built in a vector because the call takes a writable buffer.
    line.insert(line.begin(), '"');
    line.push_back('"');
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return 0;
    // Gives a windowed program up to five seconds to finish starting and wait for input; a console
    // program does not hold this up.
    WaitForInputIdle(started.hProcess, 5000);
    // Closing the handles leaves the program running; from here on it is known by its id.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}

namespace {

// The process's handle while it runs an executable inside folder; null otherwise.
HANDLE open_ours(DWORD id, const Text& folder) {
    // The rights cover both callers: terminating, reading the image path, and waiting. A process
    // that does not grant them all is treated as not ours. The caller must close the handle it
    // gets.
    HANDLE process = OpenProcess(
        PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, id);
    if (!process) return nullptr;
    char image[MAX_PATH * 2] = {};
    const DWORD length = GetModuleFileNameExA(process, nullptr, image, sizeof image);
    const Text prefix = ascii_lower(folder + "\\");
    // A process object is signalled once its process has ended, so a timeout on a zero wait means
    // that it still runs. Comparing in lower case follows Windows path rules, and the backslash in
    // prefix keeps "C:\t" from matching "C:\t2\a.exe". A failed path query gives length 0 and is
    // rejected too.
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT && length > prefix.size() &&
        ascii_lower(Text(image, prefix.size())) == prefix)
        return process;
    CloseHandle(process);
    return nullptr;
}

}  // namespace

std::vector<unsigned long> programs_in(const Text& folder) {
    std::vector<DWORD> all(4096);
    DWORD bytes = 0;
    std::vector<unsigned long> ids;
    if (!EnumProcesses(all.data(), DWORD(all.size() * sizeof(DWORD)), &bytes)) return ids;
    // bytes is what EnumProcesses filled in, so the unused rest of the 4096 entries is not read.
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        if (HANDLE process = open_ours(all[i], folder)) {
            ids.push_back(all[i]);
            CloseHandle(process);
        }
    }
    return ids;
}

void end_programs_in(const Text& folder) {
    for (const unsigned long id : programs_in(folder)) {
        // Opened and checked again, because the program may have ended since the listing and its
        // id may now belong to a process outside folder.
        if (HANDLE process = open_ours(DWORD(id), folder)) {
            TerminateProcess(process, 1);
            // TerminateProcess returns before the process is gone, and its executable cannot be
            // deleted until then; the wait is bounded at five seconds.
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
}

// Windows keeps no zombie for a parent to collect, so there is nothing to do.
void reap_ended_children() {}

}  // namespace tsj::test
