// The Win32 host on the real system, under Wine: the contracts of host/host.h that the job
// logic relies on. Processes and windows come from win32_host_helper.exe.
#include "host/win32/host_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/self_removal_batch.h"
#include "job/file_remover.h"

namespace tsj {
namespace {

// Wine maps drive Z: to the Linux root.
Text windows_path_of(const std::string& linux_path) {
    // The drive goes in front and each slash is turned, so "/tmp/a" becomes "Z:\tmp\a". A final
    // slash survives as a backslash, which lets "/dev/shm/" serve as a parent for Folder.
    Text path = "Z:" + linux_path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

const Text kHelper = windows_path_of(TSJ_HOST_HELPER);

// Reads with plain Win32 calls instead of the host under test, so that a mistake in the host's
// writing cannot be hidden by the same mistake in reading.
Bytes read_whole(const Text& path) {
    Bytes data;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened gives this text and an empty file gives empty bytes, so a
    // comparison can tell the two apart.
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
    CloseHandle(file);
    return data;
}

// Prepares test files through a temporary host. The tests assert its result, so a failed setup
// stops them before the call they are about.
bool put(const Text& path, const Bytes& data) { return Win32Host().write_file(path, data); }

// A fresh folder of the test's own, removed with everything in it afterwards.
class Folder {
public:
    // The parent must end with a backslash, because the folder's name is appended to it directly.
    explicit Folder(const Text& parent, const Text& name = "") {
        // The process id separates test programs running at once, the tick count separates runs
        // that get the same id, and the counter separates folders made within one tick:
        // tsj_312_90210_0 and tsj_312_90210_1.
        path_ = parent + "tsj_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount()) + "_" +
                std::to_string(counter_++) + name;
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~Folder() { remove_tree(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Text operator/(const Text& name) const { return path_ + "\\" + name; }
    const Text& path() const { return path_; }

private:
    // Works depth first, since RemoveDirectoryA takes only an empty folder. Failures are passed
    // over, so a file still in use stays behind together with the folders above it.
    static void remove_tree(const Text& path) {
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const Text name = entry.cFileName;
                // Following these two entries would recurse into the folder itself and into its
                // parent, far outside the test's own files. In a do-while loop, continue still
                // evaluates the condition, so the search moves on to the next entry.
                if (name == "." || name == "..") continue;
                const Text child = path + "\\" + name;
                // DeleteFileA refuses a read-only file, and a test may stop before it has cleared
                // that attribute.
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                // The entry was filled before the attributes were reset, so its directory bit can
                // still be relied on here.
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    remove_tree(child);
                else
                    DeleteFileA(child.c_str());
            } while (FindNextFileA(search, &entry));
            // The search must be closed before the folder is removed, as an open search handle can
            // keep the folder in use.
            FindClose(search);
        }
        RemoveDirectoryA(path.c_str());
    }
    static int counter_;
    Text path_;
};
int Folder::counter_ = 0;

Text temp_folder() {
    char path[MAX_PATH];
    // The path that GetTempPathA gives ends with a backslash, as Folder needs of its parent.
    GetTempPathA(MAX_PATH, path);
    return path;
}

// A copy of the helper under a name no other test uses, so that name lookups see only ours.
Text helper_copy(const Folder& folder, const Text& name) {
    const Text path = folder / name;
    CopyFileA(kHelper.c_str(), path.c_str(), FALSE);
    return path;
}

// Starts a helper directly (not through the host under test) and keeps its process handle.
class Child {
public:
    explicit Child(const Text& command_line) {
        // CreateProcessA may write into the command line it is given, so it gets a modifiable copy
        // with its own terminating zero.
        std::vector<char> line(command_line.begin(), command_line.end());
        line.push_back('\0');
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        // Without a separate application name the program is taken from the start of the command
        // line, which is why callers put its path in quotes. The thread handle is of no use here
        // and is closed at once; the process handle stays open until the destructor.
        if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
            CloseHandle(started.hThread);
            process_ = started.hProcess;
        }
    }
    // Ends a helper that still runs, also when a failed assertion leaves the test early. Locals of
    // a test are destroyed before the fixture's folder, so the program is told to end before its
    // file is deleted.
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
    // Zero milliseconds only asks for the present state without waiting. Without a started process
    // the wait fails and the answer is false, so tests check started() first.
    bool ended_within(DWORD ms) const { return WaitForSingleObject(process_, ms) == WAIT_OBJECT_0; }
    // Meaningful only once ended_within() has given true; for a running process Windows reports
    // the placeholder STILL_ACTIVE, 259.
    DWORD exit_code() const {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE process_ = nullptr;
};

// Checks every 50 ms and once more after the last sleep, so a change during that sleep still
// counts. With 10000 ms that makes up to 200 checks and a final one; with 0 it checks just once.
// Only the sleeps are counted, so the real time can be somewhat longer.
bool wait_until(DWORD ms, bool (*condition)(const Text&), const Text& argument) {
    for (DWORD waited = 0; waited < ms; waited += 50) {
        if (condition(argument)) return true;
        Sleep(50);
    }
    return condition(argument);
}

// With no class name given, a top-level window of any program matches, so the titles used with
// this must be unique on the desktop.
bool window_titled(const Text& title) { return FindWindowA(nullptr, title.c_str()) != nullptr; }
bool is_missing(const Text& path) { return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES; }

// GoogleTest builds a new fixture for each test, so no test sees the host or the files of another.
// The folder is declared last and is therefore removed before the host is destroyed.
class Win32HostTest : public ::testing::Test {
protected:
    Win32Host host;
    Folder folder{temp_folder()};
};

TEST_F(Win32HostTest, RunDirectoryIsTheExecutablesFolderAndTheCurrentDirectory) {
    Text expected = kHelper.substr(0, kHelper.rfind('\\'));
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    // Compared without regard to case, because Windows may report the same folder in different
    // spelling.
    EXPECT_EQ(lstrcmpiA(current, host.run_directory().c_str()), 0) << current;
    Text own(MAX_PATH, '\0');
    // GetModuleFileNameA returns the length it wrote, and the resize cuts the unused zero bytes
    // off the buffer.
    own.resize(GetModuleFileNameA(nullptr, &own[0], MAX_PATH));
    EXPECT_EQ(host.run_directory(), own.substr(0, own.rfind('\\')));
    EXPECT_NE(host.run_directory().back(), '\\');
}

TEST_F(Win32HostTest, FileExistsSeesFoldersWithoutBackslashAndWildcards) {
    ASSERT_TRUE(put(folder / "app.exe", "x"));
    EXPECT_TRUE(host.file_exists(folder.path()));
    EXPECT_TRUE(host.file_exists(folder / "app.exe"));
    // The question mark stands for the first p and the star for exe, so the pattern finds app.exe.
    EXPECT_TRUE(host.file_exists(folder / "a?p.*"));
    EXPECT_FALSE(host.file_exists(folder / "other.exe"));
    EXPECT_FALSE(host.file_exists(""));
}

TEST_F(Win32HostTest, CreateDirectoryMakesOneLevelAndRefusesAnExistingOne) {
    EXPECT_TRUE(host.create_directory(folder / "one"));
    EXPECT_FALSE(host.create_directory(folder / "one"));
    EXPECT_FALSE(host.create_directory(folder / "missing\\two"));
    EXPECT_TRUE(host.file_exists(folder / "one"));
}

TEST_F(Win32HostTest, RenameFileRefusesAnExistingTarget) {
    ASSERT_TRUE(put(folder / "old", "old"));
    ASSERT_TRUE(put(folder / "taken", "taken"));
    // The refusal must leave both files as they were: the next line reads the target's old
    // content, and the later rename works only if the source is still there.
    EXPECT_FALSE(host.rename_file(folder / "old", folder / "taken"));
    EXPECT_EQ(read_whole(folder / "taken"), "taken");
    EXPECT_TRUE(host.rename_file(folder / "old", folder / "new"));
    EXPECT_EQ(read_whole(folder / "new"), "old");
    EXPECT_TRUE(is_missing(folder / "old"));
}

// The temp folder lies in the Wine prefix (ext4 here) and /dev/shm is a tmpfs. MoveFileA
// refuses an existing target, so only the copy can replace it.
TEST_F(Win32HostTest, MoveFileCrossesFileSystemsAndOverwritesThroughTheCopy) {
    Folder shm(windows_path_of("/dev/shm/"));
    ASSERT_TRUE(host.file_exists(shm.path()));
    ASSERT_TRUE(put(folder / "new.exe", "new build"));
    // The old content has 17 bytes and the new one 9, so a copy that did not cut the target would
    // leave a visible tail.
    ASSERT_TRUE(put(shm / "target.exe", "old build, longer"));
    EXPECT_TRUE(host.move_file(folder / "new.exe", shm / "target.exe"));
    EXPECT_EQ(read_whole(shm / "target.exe"), "new build");
    EXPECT_TRUE(is_missing(folder / "new.exe"));
    // The first move took the source away, so repeating it has nothing to move and must fail.
    EXPECT_FALSE(host.move_file(folder / "new.exe", shm / "target.exe"));
    ASSERT_TRUE(put(folder / "second.exe", "second"));
    EXPECT_TRUE(host.move_file(folder / "second.exe", shm / "fresh.exe"));
    EXPECT_EQ(read_whole(shm / "fresh.exe"), "second");
}

// A source held open without delete sharing cannot be moved or deleted, only copied.
TEST_F(Win32HostTest, MoveFileCountsTheCopyAsSuccessWhenTheSourceStays) {
    ASSERT_TRUE(put(folder / "held.exe", "held"));
    HANDLE held = CreateFileA((folder / "held.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(host.move_file(folder / "held.exe", folder / "copy.exe"));
    CloseHandle(held);
    EXPECT_EQ(read_whole(folder / "copy.exe"), "held");
    EXPECT_EQ(read_whole(folder / "held.exe"), "held");
}

TEST_F(Win32HostTest, CopyFileOverwritesAndKeepsTheSource) {
    ASSERT_TRUE(put(folder / "a", "source"));
    ASSERT_TRUE(put(folder / "b", "earlier target"));
    EXPECT_TRUE(host.copy_file(folder / "a", folder / "b"));
    EXPECT_EQ(read_whole(folder / "b"), "source");
    EXPECT_EQ(read_whole(folder / "a"), "source");
    EXPECT_FALSE(host.copy_file(folder / "missing", folder / "c"));
}

TEST_F(Win32HostTest, WriteFileTruncatesWritesEveryByteAndRefusesAnEmptyPath) {
    // The length is given because a string built from the literal alone would end at its first
    // zero, right after MZ. The line break and the high bytes would reveal a conversion meant for
    // text.
    const Bytes binary("MZ\0\x90\xff\r\n\0end", 10);
    // The large file comes first, so that the shorter writes after it show whether old bytes are
    // cut off.
    ASSERT_TRUE(host.write_file(folder / "f", Bytes(100000, 'x')));
    EXPECT_TRUE(host.write_file(folder / "f", binary));
    EXPECT_EQ(read_whole(folder / "f"), binary);
    EXPECT_TRUE(host.write_file(folder / "f", Bytes()));
    EXPECT_EQ(read_whole(folder / "f"), Bytes());
    EXPECT_FALSE(host.write_file("", "x"));
    EXPECT_FALSE(host.write_file(folder / "missing\\f", "x"));
}

TEST_F(Win32HostTest, SetFileAttributesReplacesThemWithTheMaskedOnes) {
    ASSERT_TRUE(put(folder / "f", "x"));
    // The extra bit must be masked away: the check below reads both bits back and expects
    // read-only alone.
    EXPECT_TRUE(host.set_file_attributes(folder / "f", kAttributeReadOnly | 0x100));
    EXPECT_EQ(GetFileAttributesA((folder / "f").c_str()) & (FILE_ATTRIBUTE_READONLY | 0x100),
              DWORD(FILE_ATTRIBUTE_READONLY));
    // Windows refuses to delete a read-only file, which shows that the attribute took effect on
    // the real file.
    EXPECT_FALSE(DeleteFileA((folder / "f").c_str()));
    EXPECT_TRUE(host.set_file_attributes(folder / "f", 0));
    EXPECT_EQ(GetFileAttributesA((folder / "f").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_FALSE(host.set_file_attributes(folder / "missing", 0));
}

TEST_F(Win32HostTest, ReadIniValueFollowsTheProfileLookup) {
    const Text ini = folder / "job.ini";
    // Longer than the 10239 characters that a lookup is expected to give back, so the case with
    // this value shows where it is cut.
    const Text long_value(12000, 'v');
    ASSERT_TRUE(put(ini, "[General]\r\nSite=http://x/\r\nlong=" + long_value + "\r\n[other]\r\nsite=no\r\n"));
    struct Case {
        Text file, section, key, fallback, expected;
    };
    // Section and key match in any case, and leading blanks and control characters are dropped
    // from file, section and key. An absent file, section or key gives the fallback, but one made
    // up only of such characters gives an empty text even though the fallback is "d".
    const Case cases[] = {
        {ini, "general", "SITE", "d", "http://x/"},
        {" \t" + ini, "\x01general", "  site", "d", "http://x/"},
        {ini, "general", "absent", "default", "default"},
        {ini, "absent", "site", "default", "default"},
        {folder / "missing.ini", "general", "site", "default", "default"},
        {ini, "general", "absent", "", ""},
        {ini, "general", "long", "", long_value.substr(0, 10239)},
        {ini, "  ", "site", "d", ""},
        {ini, "general", "\x20\x10", "d", ""},
        {"\x20", "general", "site", "d", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host.read_ini_value(c.file, c.section, c.key, c.fallback), c.expected)
            << c.file << " [" << c.section << "] " << c.key;
}

TEST_F(Win32HostTest, AppDataFolderEndsWithOneBackslashAndExists) {
    const Text app_data = host.special_folder(kAppDataFolder);
    // Stops the test before the lines below index and cut a text that is too short for them.
    ASSERT_GE(app_data.size(), 4u);
    EXPECT_EQ(app_data.back(), '\\');
    EXPECT_NE(app_data[app_data.size() - 2], '\\');
    EXPECT_TRUE(host.file_exists(app_data.substr(0, app_data.size() - 1)));
    EXPECT_EQ(host.special_folder(0x7777), "");
}

TEST_F(Win32HostTest, TerminateProcessEndsOneInstanceOfThatFilePerCallAndNoneElsewhere) {
    const Text name = "tsj_" + std::to_string(GetCurrentProcessId()) + "_Sleeper.exe";
    Folder elsewhere{temp_folder()};
    // Both copies carry the same file name, so only the full path tells the target from the decoy.
    const Text exe = helper_copy(folder, name), decoy_exe = helper_copy(elsewhere, name);
    Child first("\"" + exe + "\" sleep 60000"), second("\"" + exe + "\" sleep 60000");
    Child decoy("\"" + decoy_exe + "\" sleep 60000");
    ASSERT_TRUE(first.started() && second.started() && decoy.started());
    EXPECT_FALSE(host.terminate_process(""));
    EXPECT_FALSE(host.terminate_process(name)) << "a bare name is no path";
    Text other_case = exe;
    CharUpperBuffA(&other_case[0], static_cast<DWORD>(other_case.size()));
    // The upper-cased path must still find the process, as Windows paths do not depend on case.
    EXPECT_TRUE(host.terminate_process(other_case));
    const HANDLE both[] = {first.handle(), second.handle()};
    // With FALSE the wait ends at the first process to finish and gives its index, 0 or 1. A
    // timeout and a failure are larger values, so both fail the comparison.
    ASSERT_LT(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 2u);
    // Gives a second instance that was ended by mistake time to disappear, since the check below
    // expects exactly one to be gone.
    Sleep(200);
    EXPECT_TRUE(first.ended_within(0) != second.ended_within(0)) << "exactly one instance ends per call";
    EXPECT_TRUE(host.terminate_process(exe));
    EXPECT_TRUE(first.ended_within(5000) && second.ended_within(5000));
    // The sleepers end long before their 60 seconds are over, so this 0 comes from the host's
    // call. Child's own destructor would leave 1.
    EXPECT_EQ(first.exit_code(), 0u);
    EXPECT_EQ(second.exit_code(), 0u);
    EXPECT_FALSE(host.terminate_process(exe));
    EXPECT_FALSE(decoy.ended_within(0)) << "a program of the same name in another folder";
    EXPECT_TRUE(TerminateProcess(decoy.handle(), 0));
}

TEST_F(Win32HostTest, TerminateProcessEndsTheOwnerOfAWindowTitledLikeTheFileOnlyWhenItRunsIt) {
    const Text title = "tsj_" + std::to_string(GetCurrentProcessId()) + "_app.exe";
    const Text target = helper_copy(folder, title);
    // The decoy shows the right title but runs the original helper instead of the copy, so a match
    // by title alone would end the wrong program.
    Child decoy("\"" + kHelper + "\" window " + title);
    ASSERT_TRUE(decoy.started());
    ASSERT_TRUE(wait_until(10000, window_titled, title));
    EXPECT_FALSE(host.terminate_process(target)) << "the window's owner runs another program";
    EXPECT_FALSE(decoy.ended_within(0));
    EXPECT_TRUE(TerminateProcess(decoy.handle(), 0));
    // The decoy must be gone before the second half starts. Its window would otherwise satisfy the
    // wait for the title before the real owner has opened its own.
    ASSERT_TRUE(decoy.ended_within(5000));

    Child owner("\"" + target + "\" window " + title);
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(wait_until(10000, window_titled, title));
    EXPECT_TRUE(host.terminate_process(target));
    EXPECT_TRUE(owner.ended_within(5000));
    EXPECT_EQ(owner.exit_code(), 0u);
    EXPECT_FALSE(host.terminate_process(target));
}

TEST_F(Win32HostTest, ReplaceFileOverwritesARunningProgramOnlyOnceItEnded) {
    const Text target = helper_copy(folder, "tsj_" + std::to_string(GetCurrentProcessId()) + "_target.exe");
    const Text fresh = folder / "target.tolvan_new";
    ASSERT_TRUE(host.write_file_durably(fresh, "new build"));
    EXPECT_EQ(read_whole(fresh), "new build");
    Child running("\"" + target + "\" sleep 60000");
    ASSERT_TRUE(running.started());
    EXPECT_FALSE(host.replace_file(fresh, target)) << "a running image cannot be replaced";
    EXPECT_TRUE(host.terminate_process(target));
    ASSERT_TRUE(running.ended_within(5000));
    bool replaced = false;
    // The file can stay in use for a moment after its process has ended, so the replacement is
    // tried up to 100 times with 20 ms between, about two seconds. The assignment inside the
    // condition ends the loop at the first success.
    for (int i = 0; i < 100 && !(replaced = host.replace_file(fresh, target)); ++i) Sleep(20);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(read_whole(target), "new build");
    EXPECT_TRUE(is_missing(fresh));
}

TEST_F(Win32HostTest, HeldFileKeepsWritersOutAndNoticesAFileRenamedOverIt) {
    const Text path = folder / "app.tolvan_new";
    ASSERT_TRUE(put(path, "checked bytes"));
    Bytes data;
    ASSERT_TRUE(host.hold_file(path, &data));
    EXPECT_EQ(data, "checked bytes");
    // This open shares everything from its own side, so a refusal can only come from the handle
    // that the host holds.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "no one may write the held file";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    // The second read must give the whole content again, not just what follows the point where the
    // first one stopped.
    ASSERT_TRUE(host.read_held_file(&data));
    EXPECT_EQ(data, "checked bytes");
    ASSERT_TRUE(put(folder / "evil", "other bytes"));
    // Wine refuses to rename over a file that is open; where it is allowed, the held file
    // must tell that its name now leads to another file.
    if (MoveFileExA((folder / "evil").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        EXPECT_FALSE(host.read_held_file(&data)) << "the name leads to another file now";
    } else {
        ASSERT_TRUE(host.read_held_file(&data));
        EXPECT_EQ(data, "checked bytes");
    }
    host.release_held_file();
    // After the release there is no held file left to read, so the call must fail although the
    // path still exists.
    EXPECT_FALSE(host.read_held_file(&data));
}

TEST_F(Win32HostTest, AttributesFolderIdentityLockAndLeadBytes) {
    const Text path = folder / "f.bin";
    EXPECT_EQ(host.file_attributes(path), kNoAttributes);
    ASSERT_TRUE(put(path, "x"));
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(host.file_attributes(path) & kAttributeReadOnly, kAttributeReadOnly);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);

    Folder other{temp_folder()};
    // The added dot and the upper-case spelling name the same folder with different texts, so
    // comparing the strings as they are would give the wrong answer.
    EXPECT_TRUE(host.same_folder(folder.path(), folder.path() + "\\."));
    Text upper = folder.path();
    CharUpperBuffA(&upper[0], static_cast<DWORD>(upper.size()));
    EXPECT_TRUE(host.same_folder(folder.path(), upper));
    EXPECT_FALSE(host.same_folder(folder.path(), other.path()));
    EXPECT_FALSE(host.same_folder(path, path)) << "a file is no folder";

    // The process id keeps test programs that run at the same time from taking each other's lock.
    const Text key = "app-" + std::to_string(GetCurrentProcessId());
    Win32Host second;
    EXPECT_TRUE(host.take_update_lock("", key));
    // Both hosts live in this one process, so the lock must belong to the host object and not to
    // the process.
    EXPECT_FALSE(second.take_update_lock("", key)) << "one updater per target";
    EXPECT_TRUE(second.take_update_lock("", key + "-other"));
    // The expected answer follows the system's ANSI code page: true under 936 and false under any
    // other.
    EXPECT_EQ(host.is_lead_byte(0x81), GetACP() == 936) << "GBK opens a pair with 0x81";
    EXPECT_FALSE(host.is_lead_byte('\\'));
}

TEST_F(Win32HostTest, RunProgramWithWaitBlocksUntilTheProcessEnds) {
    const Text exe = helper_copy(folder, "waited.exe");
    const DWORD start = GetTickCount();
    EXPECT_TRUE(host.run_program("\"" + exe + "\" sleep 700", true, kShowNormal));
    // The bound lies 50 ms below the helper's 700 because GetTickCount moves in steps of several
    // milliseconds. The unsigned subtraction stays right even if the counter wraps in between.
    EXPECT_GE(GetTickCount() - start, 650u);
    // The image is released once the process is gone.
    EXPECT_TRUE(DeleteFileA(exe.c_str()));
}

TEST_F(Win32HostTest, RunProgramWithoutWaitReturnsWhileTheProcessRuns) {
    const Text name = "tsj_" + std::to_string(GetCurrentProcessId()) + "_unwaited.exe";
    const Text exe = helper_copy(folder, name);
    const DWORD start = GetTickCount();
    EXPECT_TRUE(host.run_program(exe + " sleep 20000", false, kShowHidden));
    // A host that waited would need the helper's full 20 seconds, so even a slow start stays
    // clearly below this limit.
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_TRUE(host.terminate_process(exe)) << "the started process is still running";
}

TEST_F(Win32HostTest, RunProgramPassesTheShowMode) {
    struct Case {
        int show_mode;
        Text shown;
    };
    // The helper reports the value it was started with as decimal text, so the expected reports
    // are "0" for SW_HIDE and "1" for SW_SHOWNORMAL. Waiting for it makes sure the report is
    // complete before it is read.
    for (const Case& c : {Case{kShowHidden, std::to_string(SW_HIDE)}, Case{kShowNormal, std::to_string(SW_SHOWNORMAL)}}) {
        const Text report = folder / ("show" + std::to_string(c.show_mode));
        EXPECT_TRUE(host.run_program("\"" + kHelper + "\" show \"" + report + "\"", true, c.show_mode));
        EXPECT_EQ(read_whole(report), c.shown) << c.show_mode;
    }
}

TEST_F(Win32HostTest, RunProgramGivesFalseOnlyWhenNothingStarts) {
    EXPECT_FALSE(host.run_program("\"" + (folder / "missing.exe") + "\" x", false, kShowNormal));
    EXPECT_FALSE(host.run_program("", false, kShowNormal));
}

// Runs on a thread of its own, because message_box blocks the test's thread until someone closes
// the box. It looks for the title for about 10 seconds and returns 1 if no box appeared.
DWORD WINAPI close_box_after_a_while(void* title) {
    const char* box_title = static_cast<const char*>(title);
    HWND box = nullptr;
    for (int i = 0; i < 200 && !(box = FindWindowA(nullptr, box_title)); ++i) Sleep(50);
    if (!box) return 1;
    // Keeps the box open long enough for the test to measure that the call really blocked; it
    // expects at least 550 ms.
    Sleep(600);
    // The dialog takes this command as a press of its OK button.
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return 0;
}

TEST_F(Win32HostTest, MessageBoxBlocksUntilClosedAndGivesTheButtonMinusOne) {
    char display[64];
    if (!GetEnvironmentVariableA("DISPLAY", display, sizeof display)) GTEST_SKIP() << "needs an X display";
    // Static, so that the pointer handed to the thread stays valid even if the test function
    // returns first.
    static const char kTitle[] = "tsj message box test";
    HANDLE closer = CreateThread(nullptr, 0, close_box_after_a_while, const_cast<char*>(kTitle), 0, nullptr);
    ASSERT_NE(closer, nullptr);
    const DWORD start = GetTickCount();
    // IDOK is 1, so the host must return 0.
    EXPECT_EQ(host.message_box("\xd0\xc2\xb0\xe6\xb1\xbe", kMessageTopmost, kTitle), IDOK - 1);
    const DWORD open_for = GetTickCount() - start;
    // The thread needs little more than 10.6 seconds at worst, so it is done within this time and
    // its exit code is final. The starting value 9 is neither of its results and would show a
    // failed query.
    WaitForSingleObject(closer, 15000);
    DWORD closer_result = 9;
    GetExitCodeThread(closer, &closer_result);
    CloseHandle(closer);
    EXPECT_EQ(closer_result, 0u) << "the box never appeared";
    EXPECT_GE(open_for, 550u);
}

int g_dispatched = 0;
LRESULT CALLBACK counting_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Only WM_APP counts, since creating the window already brings other messages to this
    // procedure.
    if (message == WM_APP) ++g_dispatched;
    return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(Win32HostTest, ProcessEventsDispatchesWhatWaitsAndNeverWaits) {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = counting_procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "tsj_counting";
    RegisterClassA(&window_class);
    HWND window = CreateWindowExA(0, "tsj_counting", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  window_class.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    g_dispatched = 0;
    // Posted messages stay in the queue until a loop fetches them, so the count shows whether one
    // call handles all that wait and not just the first.
    for (int i = 0; i < 3; ++i) PostMessageA(window, WM_APP, 0, 0);
    host.process_events();
    EXPECT_EQ(g_dispatched, 3);
    const DWORD start = GetTickCount();
    host.process_events();
    EXPECT_LT(GetTickCount() - start, 1000u);
    // A waiting WM_QUIT stops it and stays in the queue for the loop that owns it.
    PostQuitMessage(0);
    PostMessageA(window, WM_APP, 0, 0);
    host.process_events();
    MSG message;
    // Taking the quit message out also keeps it from ending the message loop of a later test on
    // this same thread.
    EXPECT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    host.process_events();
    DestroyWindow(window);
}

// Carries what the creation callback saw to the test. The defaults are values that the test
// rejects, so anything the callback did not fill in shows as a failure.
struct SeenWindow {
    HWND window = nullptr;
    bool visible = true;
    LONG style = 0, ex_style = 0;
    RECT rect = {};
    Text title = "unread";
};
SeenWindow g_seen;

// The window has no title to search for, so it is recognised by its class name. TRUE goes on to
// the thread's next window and FALSE ends the search.
BOOL CALLBACK take_hidden_window(HWND window, LPARAM) {
    char name[64];
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpA(name, "tolvan_sj_hidden") != 0) return TRUE;
    g_seen.window = window;
    return FALSE;
}

// Passed to run_hidden_window as its creation event, so it looks at the window while that call is
// still running. The handle is not handed over, hence the search through the windows of the
// current thread.
void inspect_and_close(Host&) {
    EnumThreadWindows(GetCurrentThreadId(), take_hidden_window, 0);
    if (!g_seen.window) return;
    g_seen.visible = IsWindowVisible(g_seen.window);
    g_seen.style = GetWindowLongA(g_seen.window, GWL_STYLE);
    g_seen.ex_style = GetWindowLongA(g_seen.window, GWL_EXSTYLE);
    GetWindowRect(g_seen.window, &g_seen.rect);
    char title[64] = "x";
    GetWindowTextA(g_seen.window, title, sizeof title);
    g_seen.title = title;
    // Posted and not sent, so the window closes only after this callback has returned and the loop
    // fetches the message. That is what lets the test see the loop end with its window.
    PostMessageA(g_seen.window, WM_CLOSE, 0, 0);
}

TEST_F(Win32HostTest, HiddenWindowIsCreatedUnseenCentredAndItsLoopEndsWithIt) {
    host.run_hidden_window(inspect_and_close);
    ASSERT_NE(g_seen.window, nullptr) << "the creation event never ran";
    EXPECT_FALSE(g_seen.visible);
    EXPECT_FALSE(g_seen.style & (WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME));
    EXPECT_TRUE(g_seen.style & WS_POPUP);
    EXPECT_TRUE(g_seen.ex_style & WS_EX_TOOLWINDOW);
    EXPECT_EQ(g_seen.title, "");
    EXPECT_EQ(g_seen.rect.right - g_seen.rect.left, 10);
    EXPECT_EQ(g_seen.rect.bottom - g_seen.rect.top, 10);
    // Centred means half of what the window leaves free: on a screen 1024 wide the left edge lies
    // at (1024 - 10) / 2 = 507.
    EXPECT_EQ(g_seen.rect.left, (GetSystemMetrics(SM_CXSCREEN) - 10) / 2);
    EXPECT_EQ(g_seen.rect.top, (GetSystemMetrics(SM_CYSCREEN) - 10) / 2);
    EXPECT_FALSE(IsWindow(g_seen.window));
}

TEST_F(Win32HostTest, ExitProgramRunsTheCleanupOnceAndEndsWithTheCode) {
    const Text marker = folder / "marker";
    // The 7 differs from the other codes this helper can end with: 100 if exit_program came back,
    // 2 for an unknown mode and 1 from Child's destructor.
    Child child("\"" + kHelper + "\" exit 7 \"" + marker + "\"");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.ended_within(10000));
    EXPECT_EQ(child.exit_code(), 7u);
    // The cleanup appends to the file, so a second run would leave the line twice.
    EXPECT_EQ(read_whole(marker), "cleanup\n");
}

TEST_F(Win32HostTest, Sha256HexOfKnownTexts) {
    EXPECT_EQ(host.sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(host.sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A million bytes fill 15625 blocks of 64 bytes exactly, which covers hashing over many blocks
    // and padding that needs a block of its own.
    EXPECT_EQ(host.sha256_hex(Bytes(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_F(Win32HostTest, ExecutableImageIsRecognisedAndAnythingElseIsNot) {
    const Bytes helper = read_whole(kHelper);
    EXPECT_TRUE(host.is_executable_image(helper));
    // The first 64 bytes hold just the DOS header, so the PE header it points to is cut off and
    // the data must be refused.
    EXPECT_FALSE(host.is_executable_image(helper.substr(0, 0x40)));
    EXPECT_FALSE(host.is_executable_image("<html>not found</html>"));
}

// The unescaped batch would expand %tsj_unset% to nothing and name the sibling folder.
const char kTrickyFolder[] = "a b%tsj_unset%&c^!d";
const char kSiblingFolder[] = "a b&c^!d";

TEST_F(Win32HostTest, StartDeleteProcessDeletesExactlyThePathWhateverItHolds) {
    ASSERT_TRUE(CreateDirectoryA((folder / kTrickyFolder).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((folder / kSiblingFolder).c_str(), nullptr));
    // Wine's cmd re-expands a FOR variable's value in a /c command when it names a defined
    // variable (%OS%, say), which Windows' cmd never does; the undefined one shows the rest.
    const Text doomed = folder / (Text(kTrickyFolder) + "\\x=1 %tsj_unset%.exe");
    // This is the doomed path with %tsj_unset% taken out, the file that would be hit if cmd
    // expanded the name.
    const Text sibling = folder / (Text(kSiblingFolder) + "\\x=1 .exe");
    ASSERT_TRUE(put(doomed, "x"));
    ASSERT_TRUE(put(sibling, "keep"));
    // The delete process inherits the environment, so one that also acted on this variable would
    // delete the sibling and fail the last check.
    SetEnvironmentVariableA("TSJ_DELETE_PATH_OTHER", sibling.c_str());
    EXPECT_TRUE(host.start_delete_process(doomed));
    SetEnvironmentVariableA("TSJ_DELETE_PATH_OTHER", nullptr);
    EXPECT_TRUE(wait_until(15000, is_missing, doomed));
    // The doomed file may go first, so a wrong deletion of the sibling gets a little more time to
    // show.
    Sleep(300);
    EXPECT_EQ(read_whole(sibling), "keep");
}

// The remover's last resort, recorded while the real host starts it.
class RecordingWin32Host : public Win32Host {
public:
    // Notes the path before passing the call on, so a test can tell whether remove_files needed
    // this step while the deletion still really starts.
    bool start_delete_process(const Text& path) override {
        started.push_back(path);
        return Win32Host::start_delete_process(path);
    }
    std::vector<Text> started;
};

TEST_F(Win32HostTest, RemoverEndsBothInstancesOfTheFileThenDeletesItAndSparesTheSameNameElsewhere) {
    const Text name = "tsj_" + std::to_string(GetCurrentProcessId()) + "_remover.exe";
    Folder elsewhere{temp_folder()};
    const Text exe = helper_copy(folder, name), other = helper_copy(elsewhere, name);
    Child first("\"" + exe + "\" sleep 60000"), second("\"" + exe + "\" sleep 60000");
    Child decoy("\"" + other + "\" sleep 60000");
    ASSERT_TRUE(first.started() && second.started() && decoy.started());
    RecordingWin32Host recording;
    remove_files(recording, PathList{exe}, true, 10);
    EXPECT_TRUE(first.ended_within(5000) && second.ended_within(5000));
    EXPECT_TRUE(is_missing(exe));
    // The empty record proves that ending both instances was enough for the remover to delete the
    // file itself.
    EXPECT_TRUE(recording.started.empty()) << "deleted without the last resort";
    EXPECT_FALSE(decoy.ended_within(0));
    EXPECT_TRUE(TerminateProcess(decoy.handle(), 0));
}

TEST_F(Win32HostTest, RemoverHandsAFileHeldOpenToTheDeleteProcess) {
    const Text path = folder / "held 100%&x.bin";
    ASSERT_TRUE(put(path, "x"));
    // The handle does not share deletion, so the remover's own attempts fail and it must turn to
    // the delete process.
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RecordingWin32Host recording;
    remove_files(recording, PathList{path}, true, 10);
    EXPECT_EQ(recording.started, std::vector<Text>{path});
    EXPECT_FALSE(is_missing(path)) << "held open, it cannot go yet";
    CloseHandle(held);
}

TEST_F(Win32HostTest, SelfRemovalDeletesTheExecutableAndTheBatchButNoSibling) {
    ASSERT_TRUE(CreateDirectoryA((folder / kTrickyFolder).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((folder / kSiblingFolder).c_str(), nullptr));
    const Text exe = helper_copy(folder, Text(kTrickyFolder) + "\\updater 100%.exe");
    const Text batch = folder / (Text(kTrickyFolder) + "\\killself.bat");
    // The same file name in the folder that the path would lead to if the batch expanded
    // %tsj_unset%, so a badly escaped path would delete this file.
    const Text sibling = folder / (Text(kSiblingFolder) + "\\updater 100%.exe");
    ASSERT_TRUE(put(sibling, "keep"));
    ASSERT_TRUE(put(batch, Bytes(5000, 'x')));  // an earlier batch is overwritten
    Child updater("\"" + exe + "\" remove-self");
    ASSERT_TRUE(updater.started());
    // A running program's file cannot be deleted, so the process has to end before the waits below
    // can expect the file to go.
    ASSERT_TRUE(updater.ended_within(10000));
    // The helper returns 100 if exit_program comes back, so 0 shows that the program ended inside
    // that call.
    EXPECT_EQ(updater.exit_code(), 0u);
    EXPECT_TRUE(wait_until(15000, is_missing, exe));
    EXPECT_TRUE(wait_until(15000, is_missing, batch));
    EXPECT_EQ(read_whole(sibling), "keep");
}

}  // namespace
}  // namespace tsj
