// The Win32 host's file, settings, folder, process and shell operations. Only the ANSI entry
// points are used, since every text is in the ANSI code page.
#include "host/win32/host_win32.h"

#include <windows.h>
#include <shlobj.h>
#include <winternl.h>

#include <cstring>
#include <utility>

#include "host/ascii_text.h"
#include "host/executable_image.h"
#include "host/ini_file.h"
#include "host/win32/psapi_win32.h"
#include "host/win32/system_folder_win32.h"
#include "host/win32/win32_handle.h"

namespace tsj {

namespace {

// The position of the last backslash that is a character of its own: in a double-byte code
// page such as GBK a second byte can be 0x5C too.
std::size_t last_backslash(const Text& path) {
    std::size_t found = Text::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) {
            ++i;
        } else if (path[i] == '\\') {
            found = i;
        }
    }
    return found;
}

}  // namespace

Win32Host::Win32Host() {
    // A buffer far beyond MAX_PATH, since a module path may use the long-path form.
    Text module(32768, '\0');
    module.resize(GetModuleFileNameA(nullptr, &module[0], static_cast<DWORD>(module.size())));
    std::size_t cut = last_backslash(module);
    run_directory_ = cut == Text::npos ? Text() : module.substr(0, cut);
    // "C:" alone would name the drive's remembered current folder, not its root.
    Text current = run_directory_.size() == 2 && run_directory_[1] == ':' ? run_directory_ + "\\"
                                                                          : run_directory_;
    SetCurrentDirectoryA(current.c_str());
}

Text Win32Host::run_directory() { return run_directory_; }

bool Win32Host::file_exists(const Text& path) { return file_presence(path) == Presence::present; }

// Only the two "not found" codes say absent: a denied folder, a device that is not ready or a
// network error says nothing about the entry.
Presence Win32Host::file_presence(const Text& path) {
    // FindFirstFileA would take them for wildcards and find whatever matches.
    if (path.find_first_of("*?") != Text::npos) return Presence::absent;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(path.c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return Presence::present;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Presence::absent
                                                                          : Presence::unknown;
}

bool Win32Host::create_directory(const Text& path) {
    return CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

bool Win32Host::delete_file(const Text& path) {
    const bool deleted = delete_through_own_file(path);
    // The caller's error is the delete's, not the search's.
    const DWORD error = GetLastError();
    delete_cut_writes(path);
    SetLastError(error);
    return deleted;
}

bool Win32Host::rename_file(const Text& old_path, const Text& new_path) {
    // MoveFileA's own meaning, through the one move function the host imports.
    return MoveFileExA(old_path.c_str(), new_path.c_str(), MOVEFILE_COPY_ALLOWED) != FALSE;
}

bool Win32Host::write_file(const Text& path, const Bytes& data) {
    return written_file(path, data, 0, 0, false, nullptr);
}

bool Win32Host::set_file_attributes(const Text& path, unsigned attributes) {
    return SetFileAttributesA(path.c_str(), attributes & kAttributeMask) != FALSE;
}

bool Win32Host::read_ini_section(const Text& file, const Text& section, unsigned long limit,
                                 Bytes* entries) {
    // The reader gives a missing file, or a folder, as one without entries.
    const DWORD attributes = GetFileAttributesA(file.c_str());
    const bool found =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    entries->assign(limit, '\0');
    const DWORD length =
        found ? GetPrivateProfileSectionA(section.c_str(), &(*entries)[0], limit, file.c_str()) : 0;
    // The reader gives the buffer's size less two for a section that does not fit, cut.
    const bool whole = found && length + 2 < limit;
    entries->resize(whole ? length : 0);
    return whole;
}

// The job logic's index 8 names the application-data folder, which Windows numbers
// CSIDL_APPDATA; CSIDL 8 itself would be the recent-documents folder.
Text Win32Host::special_folder(int index) {
    if (index != kAppDataFolder) return Text();
    char path[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_APPDATA, FALSE)) return Text();
    Text folder = path;
    if (folder.empty()) return Text();
    if (last_backslash(folder) != folder.size() - 1) folder += '\\';
    return folder;
}

namespace {

// Whether a process runs the file at path, by the file's identity. The identity is taken at
// the first process asked about, not before: most passes meet no process of the target's
// name, and opening the file costs as much as a fifth of a pass under Wine. A process whose
// path cannot be read (another user's, a protected one, psapi missing, one still starting) is
// never taken for the target, and is asked about again at the next pass. One found to run
// another file goes into cleared, held open, and is not asked about again.
class TargetFile {
public:
    TargetFile(const Text& path, ClearedProcesses& cleared) : path_(path), cleared_(cleared) {}

    // Out of the class, so that the ending step and the close request share one copy.
    bool run_by(DWORD process_id);

private:
    bool runs_file(DWORD process_id);

    const Text& path_;
    ClearedProcesses& cleared_;
    bool looked_ = false, exists_ = false;
    FileIdentity identity_;
};

bool TargetFile::run_by(DWORD process_id) {
    for (const ClearedProcess& known : cleared_)
        if (known.id == process_id) return false;
    if (!looked_) {
        looked_ = true;
        exists_ = file_identity(path_, false, &identity_);
    }
    return exists_ && runs_file(process_id);
}

bool TargetFile::runs_file(DWORD process_id) {
    GetModuleFileNameExAFunction module_file_name = get_module_file_name_ex();
    if (!module_file_name) return false;
    Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id));
    if (!process) return false;
    char path[MAX_PATH * 4] = {};
    const DWORD length = module_file_name(process.get(), nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return false;
    FileIdentity running;
    if (!file_identity(Text(path, length), false, &running)) return false;
    if (running == identity_) return true;
    cleared_.push_back(ClearedProcess{process_id, std::move(process)});
    return false;
}

}  // namespace

Win32Host::~Win32Host() = default;

ClearedProcesses& Win32Host::cleared_for(const Text& path) {
    if (path != cleared_for_) {
        cleared_.clear();
        cleared_for_ = path;
    }
    return cleared_;
}

namespace {

using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
constexpr ULONG kSystemProcessInformation = 5;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// Every process with its image name, in one call into the kernel, into buffer (kept from pass
// to pass, and grown to what the list needs). The toolhelp snapshot asks the same question
// and then copies the answer into a section of its own, which under Wine costs ten times the
// question itself; so does EnumProcesses, twice over, and it names no image besides.
bool list_processes(Bytes& buffer) {
    // ntdll is mapped into every process before its first instruction: the handle of the
    // loaded one, no search of any folder.
    const QuerySystemInformation query =
        bound<QuerySystemInformation>(GetModuleHandleA("ntdll"), "NtQuerySystemInformation");
    if (!query) return false;
    for (;;) {
        ULONG needed = 0;
        const LONG status = query(kSystemProcessInformation, &buffer[0],
                                  static_cast<ULONG>(buffer.size()), &needed);
        if (status != kInfoLengthMismatch) return status >= 0;
        buffer.resize(buffer.size() * 2 + 64 * 1024);
    }
}

// Windows keeps every file that a process runs from being opened for writing, so a target that
// opens so is run by no process and the pass needs no process list: under Wine that list costs
// a wineserver round trip per process and was nearly all of a pass. Nothing is kept from pass
// to pass, so no reused id can hide an instance; a file held by others, read-only or missing
// just gets the whole pass. The handle is open for microseconds, and a start of the program
// that meets it fails, which the pass would have ended anyway.
bool run_by_none(const Text& path) {
    const HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

}  // namespace

// The window title and the process list still find candidates by the file name, as cheaply
// as ever; only those are checked for the path, so a program of the same name elsewhere is
// never ended. Nothing is remembered of a process of another name: its name comes with the
// list at no cost, and a verdict kept by its id would be wrong once the id passed to a new
// process. The one held verdict, of a process of the target's name, holds its process open,
// which keeps the id from passing on.
unsigned long Win32Host::process_running(const Text& path) {
    const std::size_t cut = last_backslash(path);
    const char* const name = path.c_str() + (cut == Text::npos ? 0 : cut + 1);
    WCHAR wide_name[MAX_PATH];
    // An empty path, like one ending in a backslash, names no file.
    if (!*name || !MultiByteToWideChar(CP_ACP, 0, name, -1, wide_name, MAX_PATH)) return 0;
    // No process runs the file, so no window's owner does either: the window lookup, which
    // under Wine asks after every top-level window's title, could find nothing.
    if (run_by_none(path)) return 0;
    TargetFile target(path, cleared_for(path));
    DWORD process_id = 0;
    if (HWND window = FindWindowA(nullptr, name)) {
        // A window gone meanwhile leaves owner 0, the idle process, which cannot be opened.
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (target.run_by(owner)) process_id = owner;
    }
    if (process_id == 0) {
        if (!list_processes(process_list_)) return 0;
        const DWORD self = GetCurrentProcessId();
        for (std::size_t offset = 0;;) {
            const auto* entry =
                reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(process_list_.data() + offset);
            const DWORD id =
                static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId));
            // The system locale's comparison, which knows the ANSI code page's double-byte
            // characters; string sort so that a hyphen or apostrophe is not weighed apart. The
            // idle process, id 0, has an empty name and matches none.
            if (id != self &&
                CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT,
                               entry->ImageName.Buffer,
                               int(entry->ImageName.Length / sizeof(WCHAR)), wide_name,
                               -1) == CSTR_EQUAL &&
                target.run_by(id)) {
                process_id = id;
                break;
            }
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
    return process_id;
}

bool Win32Host::target_runs(const Text& path) { return process_running(path) != 0; }

bool Win32Host::terminate_process(const Text& path) {
    const DWORD process_id = process_running(path);
    if (process_id == 0) return false;
    // TerminateProcess only starts the ending; SYNCHRONIZE lets the call see it through.
    Handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id));
    if (!process || !TerminateProcess(process.get(), 0)) return false;
    WaitForSingleObject(process.get(), kTerminateWaitMs);
    return true;
}

namespace {

// A target running in more instances than this has the rest ended without being asked.
constexpr DWORD kMostAsked = 64;
// How often the close request looks whether the programs asked have ended.
constexpr DWORD kClosePollMs = 50;

struct Asking {
    TargetFile* target;  // the updater itself never runs it, so it is never asked
    DWORD count;
    DWORD asked[kMostAsked];
    Handle ends[kMostAsked];  // one per asked process, in the same order
};

// WM_CLOSE, as a click on the window's close button sends it, to each visible top-level
// window that no other window owns (what the taskbar shows): a program can then ask "save
// changes?" and save. Its hidden windows are left alone.
BOOL CALLBACK ask_window(HWND window, LPARAM data) {
    Asking& asking = *reinterpret_cast<Asking*>(data);
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    DWORD i = 0;
    while (i < asking.count && asking.asked[i] != process_id) ++i;
    if (i == asking.count) {
        if (i == kMostAsked || !asking.target->run_by(process_id)) return TRUE;
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
        if (!process) return TRUE;
        asking.asked[i] = process_id;
        asking.ends[asking.count++].reset(process);
    }
    PostMessageA(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

CloseOutcome Win32Host::ask_to_close(const Text& path, unsigned long wait_ms) {
    CloseOutcome outcome;
    TargetFile target(path, cleared_for(path));
    Asking asking;  // the arrays are filled as far as count says
    asking.count = 0;
    asking.target = &target;
    EnumWindows(ask_window, reinterpret_cast<LPARAM>(&asking));
    outcome.asked = static_cast<int>(asking.count);
    const DWORD start = GetTickCount();
    for (;;) {
        for (DWORD i = 0; i < asking.count;) {
            if (WaitForSingleObject(asking.ends[i].get(), 0) == WAIT_OBJECT_0) {
                asking.ends[i].close();
                asking.ends[i] = std::move(asking.ends[--asking.count]);
                ++outcome.closed;
            } else {
                ++i;
            }
        }
        if (asking.count == 0 || GetTickCount() - start >= wait_ms) break;
        process_events();
        Sleep(kClosePollMs);
    }
    return outcome;
}

// The longest run_program waits for a program it did not await to be ready for input, as
// host.h promises; a console program is never ready and costs the run no more than this.
const DWORD kInputIdleWaitMs = 1000;

bool Win32Host::run_program(const Text& command_line) {
    // CreateProcessA may write into the command line, so it gets a copy of its own.
    Text line = command_line;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return false;
    Handle process(started.hProcess), thread(started.hThread);
    WaitForInputIdle(process.get(), kInputIdleWaitMs);
    started_ = std::move(process);
    return true;
}

void Win32Host::pause(unsigned long ms) { Sleep(ms); }

// DWORD is unsigned long on Windows, so the code goes straight where it is asked for.
bool Win32Host::started_program_ended(unsigned long wait_ms, unsigned long* exit_code) {
    return started_ && WaitForSingleObject(started_.get(), wait_ms) == WAIT_OBJECT_0 &&
           GetExitCodeProcess(started_.get(), exit_code);
}

namespace {

const char kDeletePathVariable[] = "TSJ_DELETE_PATH";

// Windows compares variable names without regard to case; the name here is ASCII, so only
// ASCII letters can match it either way.
bool names_variable(const char* entry, std::size_t name_length) {
    for (std::size_t i = 0; i < name_length; ++i)
        if (ascii_lower(entry[i]) != ascii_lower(kDeletePathVariable[i])) return false;
    return true;
}

// The caller's environment, less every variable whose name starts with kDeletePathVariable
// (cmd's "set NAME" lists them all), plus kDeletePathVariable=path; double-NUL ended.
Text environment_with_delete_path(const Text& path) {
    Text block;
    const std::size_t name_length = sizeof kDeletePathVariable - 1;
    if (char* strings = GetEnvironmentStringsA()) {
        for (const char* entry = strings; *entry;) {
            const std::size_t size = std::strlen(entry) + 1;
            if (size <= name_length || !names_variable(entry, name_length))
                block.append(entry, size);
            entry += size;
        }
        FreeEnvironmentStringsA(strings);
    }
    block += kDeletePathVariable;
    block += '=';
    block += path;
    // The assignment's NUL, then the block's; the text's own NUL is not part of its size.
    block.append(2, '\0');
    return block;
}

}  // namespace

// cmd expands '%', so the path is never written into its command line: cmd's own "set" prints
// the variable literally, and a FOR variable, the one substitution that Windows' cmd does not
// expand again, carries it to del. Wine's cmd is the exception: it expands a FOR variable's
// value once more where that value names a defined variable (%OS%, say), which the host test
// of this function shows. A path holds no '=' after its first character, and "C:" starts
// every path the remover is given.
bool Win32Host::start_delete_process(const Text& path) {
    const Text cmd = system_file("cmd.exe");
    if (cmd.empty()) return false;
    Text command = "\"" + cmd + "\" /d /v:off /c for /f \"tokens=1* delims==\" %a in ('set " +
                   kDeletePathVariable + "') do @del \"%b\"";
    Text environment = environment_with_delete_path(path);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        &environment[0], nullptr, &startup, &started))
        return false;
    Handle process(started.hProcess), thread(started.hThread);
    return true;
}

void Win32Host::shell_execute(const Text& target) {
    ShellExecuteA(nullptr, "open", target.c_str(), nullptr, "", SW_SHOWNORMAL);
}

void Win32Host::register_cleanup(void (*cleanup)()) { cleanup_ = cleanup; }

bool Win32Host::is_executable_image(const Bytes& data) { return is_pe_image(data); }

}  // namespace tsj
