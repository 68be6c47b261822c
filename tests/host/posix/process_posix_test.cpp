// Starting and ending real processes through the POSIX host, with the probe program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/posix/host_posix.h"
#include "tests/host/posix/test_folder_posix.h"

namespace tsj {
namespace {

// The scratch folders and the probe program of the POSIX host tests.
using namespace tsj_test;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::vector<std::string> split_nul(const std::string& data) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(data.substr(start, end - start));
    return parts;
}

TEST(PosixTerminateProcess, EndsOneInstanceOfThatFilePerCallAndNoProgramOfTheSameName) {
    PosixHost host;
    TestFolder target, elsewhere;
    // A name of this test process's own, so that no other test's program is ever ended.
    const std::string name = "tsjprobe" + std::to_string(getpid()) + ".exe";
    const std::string target_copy = copy_probe(target, name);
    const std::string decoy_copy = copy_probe(elsewhere, name);
    for (const char* pid_file : {"pid1", "pid2"})
        ASSERT_TRUE(
            host.run_program(quoted(target_copy) + " sleep " + quoted(target.posix(pid_file))));
    ASSERT_TRUE(host.run_program(quoted(decoy_copy) + " sleep " + quoted(elsewhere.posix("pid"))));
    for (const std::string& f :
         {target.posix("pid1"), target.posix("pid2"), elsewhere.posix("pid")})
        ASSERT_TRUE(wait_for_file(f));
    const int pids[] = {std::stoi(read_text(target.posix("pid1"))),
                        std::stoi(read_text(target.posix("pid2")))};
    const int decoy = std::stoi(read_text(elsewhere.posix("pid")));

    EXPECT_FALSE(host.terminate_process(""));
    EXPECT_FALSE(host.terminate_process(target.win(name + "x")));
    // Looked at without waiting: the call returns once the process it ended has died.
    EXPECT_TRUE(host.terminate_process(target.win(name)));
    EXPECT_TRUE(is_running(pids[0]) != is_running(pids[1]));
    EXPECT_TRUE(host.terminate_process(target.win(name)));
    EXPECT_FALSE(host.terminate_process(target.win(name)));
    for (int pid : pids) {
        EXPECT_FALSE(is_running(pid));
        if (is_running(pid)) kill(pid, SIGKILL);
    }
    EXPECT_TRUE(is_running(decoy)) << "a program of the same name in another folder";
    kill(decoy, SIGKILL);
}

// A launcher forks and its child execs the program: seen before the exec, the child runs
// another file, and after it the target. Asked about again at every call, it is ended then.
TEST(PosixTerminateProcess, FindsAProcessOnceItExecsTheTargetAfterItWasSeenRunningAnotherFile) {
    PosixHost host;
    TestFolder target;
    const std::string name = "tsjprobe" + std::to_string(getpid()) + "x.exe";
    const std::string program = copy_probe(target, name);
    const std::string marker = target.posix("pid");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(go[1]);
        char byte;
        if (read(go[0], &byte, 1) == 1)
            execl(program.c_str(), program.c_str(), "sleep", marker.c_str(),
                  static_cast<char*>(nullptr));
        _exit(1);
    }
    close(go[0]);
    EXPECT_FALSE(host.terminate_process(target.win(name)))
        << "the child still runs the test's own file";
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    ASSERT_TRUE(wait_for_file(marker));
    ASSERT_EQ(std::stoi(read_text(marker)), child) << "the same process, now running the target";
    EXPECT_TRUE(host.terminate_process(target.win(name)));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A program that forks without exec leaves a child running the target's file, and so does a
// program run through a link of another name: no exec of the target marks either. The child
// is ended like its parent; the link's program, not of the target's name, is left running.
TEST(PosixTerminateProcess, EndsAForkedChildOfTheTargetAndNoProgramRunThroughAnotherName) {
    PosixHost host;
    TestFolder target;
    const std::string name = "tsjprobe" + std::to_string(getpid()) + "f.exe";
    const std::string program = copy_probe(target, name);
    const std::string other = target.posix("other" + std::to_string(getpid()) + ".exe");
    ASSERT_EQ(link(program.c_str(), other.c_str()), 0);
    ASSERT_TRUE(host.run_program(quoted(other) + " sleep " + quoted(target.posix("linked"))));
    ASSERT_TRUE(wait_for_file(target.posix("linked")));
    const int linked = std::stoi(read_text(target.posix("linked")));
    EXPECT_FALSE(host.terminate_process(target.win(name))) << "run under another name";

    ASSERT_TRUE(host.run_program(quoted(program) + " forked " + quoted(target.posix("pid"))));
    ASSERT_TRUE(wait_for_file(target.posix("pid")));
    ASSERT_TRUE(wait_for_file(target.posix("pid.child")));
    const int pids[] = {std::stoi(read_text(target.posix("pid"))),
                        std::stoi(read_text(target.posix("pid.child")))};
    EXPECT_TRUE(host.terminate_process(target.win(name)));
    EXPECT_TRUE(host.terminate_process(target.win(name)));
    EXPECT_FALSE(host.terminate_process(target.win(name)));
    for (int pid : pids) {
        EXPECT_FALSE(is_running(pid));
        if (is_running(pid)) kill(pid, SIGKILL);
    }
    EXPECT_TRUE(is_running(linked));
    kill(linked, SIGKILL);
}

// Windows ends every process whose image is the target's file however it was started, and so
// must Linux: a process whose main thread has exited while a worker runs (its own exe link
// then reads as missing), and instances of a target that is a symbolic link to a file of
// another name, started through the link or by the file's own name (their exe links name
// that file). Each is asked, then ended, and none is left for the lease to miss.
TEST(PosixEndingInstances, ReachesProcessesWithoutAMainThreadAndThroughATargetThatIsALink) {
    struct Case {
        const char* what;
        const char* mode;
        const char* stubborn_mode;
        bool target_is_link;
    } cases[] = {
        {"main thread exited", "worker", "stubborn-worker", false},
        {"target a link to a file of another name", "sleep", "stubborn", true},
    };
    for (const Case& c : cases) {
        PosixHost host;
        TestFolder dir;
        const std::string name = "tsjprobe" + std::to_string(getpid()) + "t.exe";
        std::string file = dir.posix(name);
        if (c.target_is_link) {
            file = copy_probe(dir, "tsjprobe" + std::to_string(getpid()) + "-1.0.exe");
            ASSERT_EQ(symlink(file.substr(file.rfind('/') + 1).c_str(), dir.posix(name).c_str()),
                      0);
        } else {
            copy_probe(dir, name);
        }
        const auto start = [&](const std::string& program, const char* mode,
                               const std::string& marker) {
            EXPECT_TRUE(
                host.run_program(quoted(program) + " " + mode + " " + quoted(dir.posix(marker))))
                << c.what;
            EXPECT_TRUE(wait_for_file(dir.posix(marker))) << c.what;
            return std::stoi(read_text(dir.posix(marker)));
        };
        const int closing[] = {start(dir.posix(name), c.mode, "a"), start(file, c.mode, "b")};
        const int stays = start(dir.posix(name), c.stubborn_mode, "s");
        const CloseOutcome outcome = host.ask_to_close(dir.win(name), 2000);
        EXPECT_EQ(outcome.asked, 3) << c.what;
        EXPECT_EQ(outcome.closed, 2) << c.what << ": the one that ignores it is not counted";
        EXPECT_TRUE(is_running(stays)) << c.what;
        EXPECT_TRUE(host.terminate_process(dir.win(name))) << c.what;
        EXPECT_FALSE(host.terminate_process(dir.win(name))) << c.what << ": none left";
        for (int pid : {closing[0], closing[1], stays}) {
            EXPECT_FALSE(is_running(pid)) << c.what;
            if (is_running(pid)) kill(pid, SIGKILL);
        }
    }
}

TEST(PosixAskToClose, SignalsEachInstanceOfThatFileAndCountsThoseThatEndWithinTheWait) {
    PosixHost host;
    TestFolder target, elsewhere;
    const std::string name = "tsjprobe" + std::to_string(getpid()) + "c.exe";
    const std::string target_copy = copy_probe(target, name);
    const std::string decoy_copy = copy_probe(elsewhere, name);
    ASSERT_TRUE(host.run_program(quoted(target_copy) + " sleep " + quoted(target.posix("closes"))));
    ASSERT_TRUE(
        host.run_program(quoted(target_copy) + " stubborn " + quoted(target.posix("stays"))));
    ASSERT_TRUE(host.run_program(quoted(decoy_copy) + " sleep " + quoted(elsewhere.posix("pid"))));
    for (const std::string& f :
         {target.posix("closes"), target.posix("stays"), elsewhere.posix("pid")})
        ASSERT_TRUE(wait_for_file(f));
    const int closes = std::stoi(read_text(target.posix("closes"))),
              stays = std::stoi(read_text(target.posix("stays")));
    const int decoy = std::stoi(read_text(elsewhere.posix("pid")));

    const CloseOutcome outcome = host.ask_to_close(target.win(name), 300);
    EXPECT_EQ(outcome.asked, 2);
    EXPECT_EQ(outcome.closed, 1);
    EXPECT_FALSE(is_running(closes));
    EXPECT_TRUE(is_running(stays)) << "one that ignores the request is left for the ending passes";
    EXPECT_TRUE(is_running(decoy)) << "a program of the same name in another folder is not asked";
    EXPECT_TRUE(host.terminate_process(target.win(name)));
    EXPECT_FALSE(is_running(stays));
    EXPECT_EQ(host.ask_to_close(target.win(name), 300).asked, 0) << "nothing left to ask";
    for (int pid : {closes, stays, decoy})
        if (is_running(pid)) kill(pid, SIGKILL);
}

TEST(PosixRunProgram, PassesWindowsQuotedArgumentsAndNoShellReadsTheLine) {
    PosixHost host;
    TestFolder dir;
    const std::string program = copy_probe(dir, "my probe");
    const std::string marker = dir.posix("shell-ran");
    // The program named Windows-style: backslash separators and a blank inside quotes.
    const std::string line = quoted(dir.win("my probe")) + " args " + quoted(dir.posix("out")) +
                             " \"a b\" c\\\"d \"e\\\\\" ;touch " + marker + " $(touch " + marker +
                             ") `touch " + marker + "` '*' >" + marker;
    unsigned long code = 0;
    ASSERT_TRUE(host.run_program(line));
    ASSERT_TRUE(host.started_program_ended(30000, &code));
    const std::vector<std::string> expected = {"a b",        "c\"d",    "e\\",        ";touch",
                                               marker,       "$(touch", marker + ")", "`touch",
                                               marker + "`", "'*'",     ">" + marker};
    EXPECT_EQ(split_nul(read_text(dir.posix("out"))), expected);
    EXPECT_FALSE(exists(marker));
}

TEST(PosixRunProgram, GivesFalseOnlyWhenTheProgramCannotBeStarted) {
    PosixHost host;
    TestFolder dir;
    ASSERT_TRUE(write_text(dir.posix("not-executable"),
                           "\x7f"
                           "ELF"));
    ASSERT_TRUE(write_text(dir.posix("script-without-interpreter"), "touch x\n"));
    ASSERT_EQ(chmod(dir.posix("script-without-interpreter").c_str(), 0755), 0);
    const std::string cases[] = {
        dir.win("missing"),
        "tsj-no-such-program-" + std::to_string(getpid()),
        quoted(dir.posix("not-executable")),
        dir.posix("script-without-interpreter"),
        dir.path(),
        "",
        "   ",
        "\"\" x",
    };
    for (const std::string& line : cases) EXPECT_FALSE(host.run_program(line)) << line;
    EXPECT_FALSE(exists(dir.posix("x")));
    // A program found through PATH, whose exit status does not make the call fail.
    EXPECT_TRUE(host.run_program("false"));
}

// The new build's start is watched through the program run_program started last: its exit
// code once it ends, a signal as a shell gives it.
TEST(PosixRunProgram, StartedProgramEndedTellsTheLastStartedProgramsEnd) {
    PosixHost host;
    TestFolder dir;
    unsigned long code = 99;
    EXPECT_FALSE(host.started_program_ended(0, &code)) << "nothing started yet";
    ASSERT_TRUE(host.run_program(quoted(TSJ_PROBE_PATH) + " exit 7"));
    EXPECT_TRUE(host.started_program_ended(5000, &code));
    EXPECT_EQ(code, 7u);
    ASSERT_TRUE(host.run_program(quoted(TSJ_PROBE_PATH) + " sleep " + quoted(dir.posix("pid"))));
    EXPECT_FALSE(host.started_program_ended(200, &code)) << "it runs";
    ASSERT_TRUE(wait_for_file(dir.posix("pid")));
    ASSERT_EQ(kill(std::stoi(read_text(dir.posix("pid"))), SIGKILL), 0);
    EXPECT_TRUE(host.started_program_ended(5000, &code));
    EXPECT_EQ(code, 128u + SIGKILL);
    EXPECT_TRUE(host.started_program_ended(0, &code)) << "and it stays ended";
}

TEST(PosixPause, WaitsAtLeastTheTimeGiven) {
    PosixHost host;
    const auto start = std::chrono::steady_clock::now();
    host.pause(150);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

// Reaps child once it ends; after 10 s it is killed and false given. The bound only keeps a
// box that waits wrongly from hanging the run.
bool ended_within(pid_t child, int& status, int limit_ms) {
    for (int waited = 0; waited < limit_ms; waited += 5) {
        if (waitpid(child, &status, WNOHANG) == child) return true;
        usleep(5000);
    }
    return false;
}

// The child leads a process group of its own, so that a box it left open goes with it: an
// orphaned box would hold ctest's output pipe open.
bool ended_within_bound(pid_t child, int& status) {
    if (ended_within(child, status, 10000)) return true;
    kill(-child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

// A program of name in dir, which appends its argument count and first argument to
// dir/ran-name.
void put_recording_program(const TestFolder& dir, const std::string& name) {
    ASSERT_TRUE(write_text(dir.posix(name), "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" +
                                                dir.posix("ran-" + name) + "'\n"));
    ASSERT_EQ(chmod(dir.posix(name).c_str(), 0755), 0);
}

// Runs act in a child of its own process group, with no terminal; gives its exit status, or -1
// when it was ended by a signal or outlived the bound.
template <typename Act>
int status_of_child(Act act) {
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        _exit(act());
    }
    setpgid(child, child);
    int status = 0;
    if (child < 0 || !ended_within_bound(child, status) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(PosixShellExecute, OpenHandsTheTargetToXdgOpenAsOneArgument) {
    TestFolder dir;
    put_recording_program(dir, "xdg-open");
    const std::string target = "http://127.0.0.1/fail page?a=1&b=$(touch " + dir.posix("x") + ")";
    const int status = status_of_child([&] {
        if (!use_as_system_programs(dir.path())) return kNoMountNamespace;
        PosixHost host;
        host.shell_execute(target);
        return 0;
    });
    if (status == kNoMountNamespace) GTEST_SKIP() << "no mount namespace for a stand-in";
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(wait_for_file(dir.posix("ran-xdg-open")));
    EXPECT_EQ(read_text(dir.posix("ran-xdg-open")), "1:" + target + "\n");
    EXPECT_FALSE(exists(dir.posix("x")));
}

// The updater runs in its own folder, where an empty (or relative) PATH entry points: programs
// of the helpers' names planted there never run, whatever PATH says, and the system's do.
TEST(PosixHelpers, ProgramsPlantedInTheCurrentFolderNeverRunThroughPath) {
    TestFolder dir;
    const char* const helpers[] = {"zenity", "xmessage", "xdg-open", "rm"};
    for (const char* name : helpers) put_recording_program(dir, name);
    ASSERT_TRUE(write_text(dir.posix("by-helper"), "x"));
    ASSERT_TRUE(write_text(dir.posix("by-run-program"), "x"));
    const int status = status_of_child([&] {
        PosixHost host;
        if (chdir(dir.path().c_str()) != 0) return 3;
        setenv("PATH", ":.:/usr/bin:/bin", 1);
        // Not a local display, so the system's box tools are run and cannot show a box.
        setenv("DISPLAY", "tsj-test:9", 1);
        host.start_delete_process(dir.win("by-helper"));
        host.shell_execute("http://127.0.0.1/page");
        // A bare name of the job's command line is looked up in PATH's absolute folders.
        host.run_program("rm by-run-program");
        host.message_box("message", "title");
        return 0;
    });
    ASSERT_EQ(status, 0);
    for (int waited = 0;
         waited < 10000 && (exists(dir.posix("by-helper")) || exists(dir.posix("by-run-program")));
         waited += 5)
        usleep(5000);
    EXPECT_FALSE(exists(dir.posix("by-helper"))) << "the system's rm removes it";
    EXPECT_FALSE(exists(dir.posix("by-run-program"))) << "the rm of /usr/bin removes it";
    for (const char* name : helpers)
        EXPECT_FALSE(exists(dir.posix(std::string("ran-") + name))) << "the planted " << name;
}

// A box asked for in a child with no terminal, after prepare has set up its surroundings;
// the child exits 0 when the box says it was not shown, 1 when it says it was.
template <typename Prepare>
pid_t box_in_child(Prepare prepare) {
    const pid_t child = fork();
    if (child == 0) {
        prepare();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        PosixHost host;
        _exit(host.message_box("message", "title") == BoxAnswer::not_shown ? 0 : 1);
    }
    return child;
}

TEST(PosixMessageBox, ReturnsAtOnceAndSaysSoWithNoDisplayAndNoTerminal) {
    const pid_t child = box_in_child([] { unsetenv("DISPLAY"); });
    ASSERT_GE(child, 0);
    int status = 0;
    if (!ended_within_bound(child, status)) FAIL() << "message_box waited with no one to answer it";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no one saw it, and the caller must know";
}

// Stand-ins for zenity and xmessage: each call is counted in a file, and the first calls
// of each say what GTK and Xt say when the X server refuses them.
void put_box_tool(const TestFolder& dir, const std::string& name, int refusals, int then_status) {
    const std::string script =
        "#!/bin/sh\n"
        "n=$(($(/bin/cat '" +
        dir.posix(name + ".calls") +
        "' 2>/dev/null || echo 0) + 1))\n"
        "echo $n > '" +
        dir.posix(name + ".calls") +
        "'\n"
        "if [ $n -le " +
        std::to_string(refusals) +
        " ]; then\n"
        "  echo \"(" +
        name +
        "): cannot open display: :9\" >&2; exit 1\nfi\n"
        "exit " +
        std::to_string(then_status) + "\n";
    std::ofstream(dir.posix(name)) << script;
    chmod(dir.posix(name).c_str(), 0755);
}

int calls_of(const TestFolder& dir, const std::string& name) {
    std::ifstream in(dir.posix(name + ".calls"));
    int n = 0;
    in >> n;
    return n;
}

// A display can take a socket connection and still refuse the tool's: such a box was never
// shown, so the caller must not go on as if the user had read it.
TEST(PosixMessageBox, ToolThatCannotOpenTheDisplayIsTriedAgainAndNeverCountsAsShown) {
    struct Case {
        const char* what;
        int zenity_refusals, zenity_status, xmessage_refusals;
        bool shown;
        int zenity_calls, xmessage_calls;
    } cases[] = {
        {"refused twice, then shown", 2, 0, 0, true, 3, 0},
        {"zenity always refused, xmessage shows it", 99, 0, 0, true, 3, 1},
        {"both always refused", 99, 0, 99, false, 3, 3},
        {"closed by the user without OK", 0, 1, 0, true, 1, 0},
    };
    for (const Case& c : cases) {
        TestFolder dir;
        put_box_tool(dir, "zenity", c.zenity_refusals, c.zenity_status);
        put_box_tool(dir, "xmessage", c.xmessage_refusals, 0);
        const pid_t child = box_in_child([&dir] {
            if (!use_as_system_programs(dir.path())) _exit(kNoMountNamespace);
            // Not a local display, so only the tools can tell whether it answers.
            setenv("DISPLAY", "tsj-test:9", 1);
        });
        ASSERT_GE(child, 0);
        int status = 0;
        ASSERT_TRUE(ended_within_bound(child, status)) << c.what;
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        if (WEXITSTATUS(status) == kNoMountNamespace) GTEST_SKIP() << "no mount namespace";
        EXPECT_EQ(WEXITSTATUS(status) == 1, c.shown) << c.what;
        EXPECT_EQ(calls_of(dir, "zenity"), c.zenity_calls) << c.what;
        EXPECT_EQ(calls_of(dir, "xmessage"), c.xmessage_calls) << c.what;
    }
}

bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The first window whose title is exactly title, or the empty text.
std::string find_window(const std::string& title) {
    FILE* out = popen(("xdotool search --name '^" + title + "$' 2>/dev/null").c_str(), "r");
    if (!out) return std::string();
    char line[64] = {0};
    const bool got = fgets(line, sizeof line, out) != nullptr;
    pclose(out);
    std::string id = got ? line : "";
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}

TEST(PosixMessageBox, WaitsOnADisplayUntilTheBoxIsClosed) {
    const char* display = getenv("DISPLAY");
    if (!display || !display[0]) GTEST_SKIP() << "no display";
    if (!on_path("xdotool") || (!on_path("xmessage") && !on_path("zenity")))
        GTEST_SKIP() << "xdotool, or both xmessage and zenity, missing";
    const std::string title = "tsj-box-" + std::to_string(getpid());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        PosixHost host;
        _exit(host.message_box("-fg red\nsecond line", title) == BoxAnswer::ok ? 0 : 1);
    }
    setpgid(child, child);
    std::string window;
    // Bounds against a box that never appears, not figures to meet.
    for (int waited = 0; waited < 10000 && (window = find_window(title)).empty(); waited += 20)
        usleep(20000);
    int status = 0;
    EXPECT_FALSE(window.empty()) << "no box titled " << title;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "message_box returned with the box open";
    // Toolkits such as GTK ignore keys sent to a window; focus it and type, as a user does. A
    // loaded machine may map the box before it takes keys, so the user tries again.
    bool ended = false;
    for (int attempt = 0; attempt < 5 && !window.empty() && !ended; ++attempt) {
        std::system(
            ("xdotool windowfocus --sync " + window + " key Return >/dev/null 2>&1").c_str());
        ended = ended_within(child, status, 2000);
    }
    if (!ended && !ended_within_bound(child, status))
        FAIL() << "message_box did not return after the box was closed";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tsj
