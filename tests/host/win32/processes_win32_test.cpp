// The Win32 host's processes under Wine: which ones it ends, how it starts programs, the
// command interpreter's delete, the remover on the real host and the self-removal.
#include "tests/host/win32/win32_host_fixture.h"

#include <memory>

#include "host/self_removal_batch.h"
#include "job/file_remover.h"

namespace tsj::test {
namespace {

// Two instances of one program in the test's folder, and a program of the same file name
// from another folder.
struct TwoInstancesAndADecoy {
    TwoInstancesAndADecoy(const Folder& folder, const Text& name)
        : exe(helper_copy(folder, name)),
          decoy_exe(helper_copy(elsewhere, name)),
          first(sleeping(exe)),
          second(sleeping(exe)),
          decoy(sleeping(decoy_exe)) {}
    static Text sleeping(const Text& exe) { return "\"" + exe + "\" sleep 60000"; }
    bool started() const { return first.started() && second.started() && decoy.started(); }

    Folder elsewhere{temp_folder()};
    const Text exe, decoy_exe;
    Child first, second, decoy;
};

TEST_F(Win32HostTest, TerminateProcessEndsOneInstanceOfThatFilePerCallAndNoneElsewhere) {
    const Text name = "tsj_" + std::to_string(GetCurrentProcessId()) + "_Sleeper.exe";
    TwoInstancesAndADecoy programs(folder, name);
    const Text& exe = programs.exe;
    Child &first = programs.first, &second = programs.second, &decoy = programs.decoy;
    ASSERT_TRUE(programs.started());
    EXPECT_FALSE(host.terminate_process(""));
    EXPECT_FALSE(host.terminate_process(name)) << "a bare name is no path";
    Text other_case = exe;
    CharUpperBuffA(&other_case[0], static_cast<DWORD>(other_case.size()));
    // Looked at without waiting: the call returns once the process it ended has died.
    EXPECT_TRUE(host.terminate_process(other_case));
    EXPECT_TRUE(first.ended_within(0) != second.ended_within(0))
        << "exactly one instance ends per call";
    EXPECT_TRUE(host.terminate_process(exe));
    EXPECT_TRUE(first.ended_within(0) && second.ended_within(0));
    EXPECT_TRUE(DeleteFileA(exe.c_str()))
        << "the executable is released at once, error " << GetLastError();
    EXPECT_EQ(first.exit_code(), 0u);
    EXPECT_EQ(second.exit_code(), 0u);
    EXPECT_FALSE(host.terminate_process(exe));
    EXPECT_FALSE(decoy.ended_within(0)) << "a program of the same name in another folder";
    EXPECT_TRUE(TerminateProcess(decoy.handle(), 0));
}

TEST_F(Win32HostTest, TerminateProcessEndsTheOwnerOfAWindowTitledLikeTheFileOnlyWhenItRunsIt) {
    const Text title = "tsj_" + std::to_string(GetCurrentProcessId()) + "_app.exe";
    const Text target = helper_copy(folder, title);
    Child decoy("\"" + kHelper + "\" window " + title);
    ASSERT_TRUE(decoy.started());
    ASSERT_TRUE(wait_until(10000, window_titled, title));
    EXPECT_FALSE(host.terminate_process(target)) << "the window's owner runs another program";
    EXPECT_FALSE(decoy.ended_within(0));
    EXPECT_TRUE(TerminateProcess(decoy.handle(), 0));
    ASSERT_TRUE(decoy.ended_within(5000));

    Child owner("\"" + target + "\" window " + title);
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(wait_until(10000, window_titled, title));
    EXPECT_TRUE(host.terminate_process(target));
    EXPECT_TRUE(owner.ended_within(5000));
    EXPECT_EQ(owner.exit_code(), 0u);
    EXPECT_FALSE(host.terminate_process(target));
}

// The verdict on a program of the target's name elsewhere is kept from pass to pass; once
// that program has ended, the target started after it is still found. (Wine hands a freed id
// out again only after hundreds of others, so whether the verdict is bound to the process
// and not to its id is not seen here; holding the process open keeps the id from passing on.)
TEST_F(Win32HostTest, TerminateProcessFindsTheTargetStartedAfterAProgramOfItsNameElsewhereEnded) {
    const Text name = "tsj_" + std::to_string(GetCurrentProcessId()) + "_later.exe";
    const Text target = helper_copy(folder, name);
    Folder elsewhere{temp_folder()};
    auto decoy = std::make_unique<Child>("\"" + helper_copy(elsewhere, name) + "\" sleep 60000");
    ASSERT_TRUE(decoy->started());
    EXPECT_FALSE(host.terminate_process(target));
    EXPECT_FALSE(host.terminate_process(target));
    EXPECT_FALSE(decoy->ended_within(0));
    decoy.reset();
    Child instance("\"" + target + "\" sleep 60000");
    ASSERT_TRUE(instance.started());
    // A process that is still starting names no module yet; the passes ask it again.
    bool ended = false;
    for (int pass = 0; pass < 100 && !ended; ++pass) {
        ended = host.terminate_process(target);
        if (!ended) Sleep(50);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(instance.ended_within(5000));
    EXPECT_FALSE(host.terminate_process(target));
}

TEST_F(Win32HostTest, AskToCloseSendsWmCloseToTheTargetsWindowsAndCountsThoseThatEnd) {
    const Text name = "tsj_" + std::to_string(GetCurrentProcessId()) + "_closer.exe";
    const Text exe = helper_copy(folder, name);
    Folder elsewhere{temp_folder()};
    const Text decoy_exe = helper_copy(elsewhere, name);
    const Text title = "tsj_" + std::to_string(GetCurrentProcessId()) + "_close_";
    Child closes("\"" + exe + "\" window " + title + "1"),
        stays("\"" + exe + "\" stubborn " + title + "2"), windowless("\"" + exe + "\" sleep 60000"),
        decoy("\"" + decoy_exe + "\" window " + title + "3");
    ASSERT_TRUE(closes.started() && stays.started() && windowless.started() && decoy.started());
    for (const char* n : {"1", "2", "3"}) ASSERT_TRUE(wait_until(10000, window_titled, title + n));

    // Wine takes about 2 s to end a process whose window was destroyed.
    const CloseOutcome outcome = host.ask_to_close(exe, 6000);
    EXPECT_EQ(outcome.asked, 2) << "a process without a window cannot be asked";
    EXPECT_EQ(outcome.closed, 1);
    EXPECT_TRUE(closes.ended_within(0));
    EXPECT_FALSE(stays.ended_within(0)) << "one that refuses is left for the ending passes";
    EXPECT_FALSE(windowless.ended_within(0));
    EXPECT_FALSE(decoy.ended_within(0))
        << "a program of the same name in another folder is not asked";
    for (Child* child : {&stays, &windowless, &decoy})
        EXPECT_TRUE(TerminateProcess(child->handle(), 0));
    EXPECT_EQ(host.ask_to_close(folder / "missing.exe", 6000).asked, 0);
}

TEST_F(Win32HostTest, RunProgramReturnsWhileTheProcessRuns) {
    const Text name = "tsj_" + std::to_string(GetCurrentProcessId()) + "_unwaited.exe";
    const Text exe = helper_copy(folder, name);
    const DWORD start = GetTickCount();
    EXPECT_TRUE(host.run_program(exe + " sleep 20000"));
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_TRUE(host.terminate_process(exe)) << "the started process is still running";
}

// The new build's start is watched through the program run_program started last.
TEST_F(Win32HostTest, StartedProgramEndedTellsTheLastStartedProgramsEnd) {
    unsigned long code = 99;
    EXPECT_FALSE(host.started_program_ended(0, &code)) << "nothing started yet";
    const Text marker = folder / "exited";
    ASSERT_TRUE(host.run_program("\"" + kHelper + "\" exit 7 \"" + marker + "\""));
    EXPECT_TRUE(host.started_program_ended(5000, &code));
    EXPECT_EQ(code, 7u);
    const Text exe =
        helper_copy(folder, "tsj_" + std::to_string(GetCurrentProcessId()) + "_watched.exe");
    ASSERT_TRUE(host.run_program("\"" + exe + "\" sleep 20000"));
    EXPECT_FALSE(host.started_program_ended(200, &code)) << "it runs";
    EXPECT_TRUE(host.terminate_process(exe));
    EXPECT_TRUE(host.started_program_ended(5000, &code));
    EXPECT_EQ(code, 0u);
}

TEST_F(Win32HostTest, PauseWaitsAtLeastTheTimeGiven) {
    const DWORD start = GetTickCount();
    host.pause(150);
    // GetTickCount moves in steps of up to 16 ms.
    EXPECT_GE(GetTickCount() - start, 134u);
}

TEST_F(Win32HostTest, RunProgramShowsTheProgramNormally) {
    const Text report = folder / "shown";
    unsigned long code = 99;
    ASSERT_TRUE(host.run_program("\"" + kHelper + "\" show \"" + report + "\""));
    ASSERT_TRUE(host.started_program_ended(30000, &code));
    EXPECT_EQ(read_whole(report), std::to_string(SW_SHOWNORMAL));
}

TEST_F(Win32HostTest, RunProgramGivesFalseOnlyWhenNothingStarts) {
    EXPECT_FALSE(host.run_program("\"" + (folder / "missing.exe") + "\" x"));
    EXPECT_FALSE(host.run_program(""));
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
    const Text sibling = folder / (Text(kSiblingFolder) + "\\x=1 .exe");
    ASSERT_TRUE(put(doomed, "x"));
    ASSERT_TRUE(put(sibling, "keep"));
    SetEnvironmentVariableA("TSJ_DELETE_PATH_OTHER", sibling.c_str());
    EXPECT_TRUE(host.start_delete_process(doomed));
    SetEnvironmentVariableA("TSJ_DELETE_PATH_OTHER", nullptr);
    EXPECT_TRUE(wait_until(15000, is_missing, doomed));
    Sleep(300);
    EXPECT_EQ(read_whole(sibling), "keep");
}

// The remover's last resort, recorded while the real host starts it.
class RecordingWin32Host : public Win32Host {
public:
    bool start_delete_process(const Text& path) override {
        started.push_back(path);
        return Win32Host::start_delete_process(path);
    }
    std::vector<Text> started;
};

TEST_F(Win32HostTest, RemoverEndsBothInstancesOfTheFileThenDeletesItAndSparesTheSameNameElsewhere) {
    TwoInstancesAndADecoy programs(folder,
                                   "tsj_" + std::to_string(GetCurrentProcessId()) + "_remover.exe");
    const Text& exe = programs.exe;
    Child &first = programs.first, &second = programs.second, &decoy = programs.decoy;
    ASSERT_TRUE(programs.started());
    RecordingWin32Host recording;
    remove_files(recording, PathList{exe}, true, 10);
    EXPECT_TRUE(first.ended_within(5000) && second.ended_within(5000));
    EXPECT_TRUE(is_missing(exe));
    EXPECT_TRUE(recording.started.empty()) << "deleted without the last resort";
    EXPECT_FALSE(decoy.ended_within(0));
    EXPECT_TRUE(TerminateProcess(decoy.handle(), 0));
}

TEST_F(Win32HostTest, RemoverHandsAFileHeldOpenToTheDeleteProcess) {
    const Text path = folder / "held 100%&x.bin";
    ASSERT_TRUE(put(path, "x"));
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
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
    const Text sibling = folder / (Text(kSiblingFolder) + "\\updater 100%.exe");
    ASSERT_TRUE(put(sibling, "keep"));
    Child updater("\"" + exe + "\" remove-self");
    ASSERT_TRUE(updater.started());
    ASSERT_TRUE(updater.ended_within(10000));
    EXPECT_EQ(updater.exit_code(), 0u);
    EXPECT_TRUE(wait_until(15000, is_missing, exe));
    EXPECT_TRUE(wait_until(15000, is_missing, batch));
    EXPECT_EQ(read_whole(sibling), "keep");
}

// A user's own file of the batch's name is neither written over nor run nor deleted.
TEST_F(Win32HostTest, SelfRemovalLeavesAUsersKillselfBatAlone) {
    ASSERT_TRUE(CreateDirectoryA((folder / kTrickyFolder).c_str(), nullptr));
    const Text exe = helper_copy(folder, Text(kTrickyFolder) + "\\updater 100%.exe");
    const Text users = folder / (Text(kTrickyFolder) + "\\killself.bat");
    const Text own = folder / (Text(kTrickyFolder) + "\\tolvan_sj.bat");
    const Bytes users_text = "@echo the user's own\r\n" + Bytes(5000, 'x');
    ASSERT_TRUE(put(users, users_text));
    Child updater("\"" + exe + "\" remove-self");
    ASSERT_TRUE(updater.started());
    ASSERT_TRUE(updater.ended_within(10000));
    EXPECT_TRUE(wait_until(15000, is_missing, exe));
    EXPECT_TRUE(wait_until(15000, is_missing, own));
    EXPECT_EQ(read_whole(users), users_text);
}

}  // namespace
}  // namespace tsj::test
