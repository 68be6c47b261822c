// Start-up, the end of the program, self-removal, and the data checks of the POSIX host.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/posix/host_posix.h"
#include "tests/host/posix/test_folder_posix.h"

namespace tsj {
namespace {

using tsj_test::copy_probe;
using tsj_test::exists;
using tsj_test::read_text;
using tsj_test::TestFolder;
using tsj_test::write_text;

// Runs a real PosixHost through start-up, language choice, logging, self-removal, exit and its
// data checks. Every test builds its own host. Self-removal is driven in a copy of the probe
// program, which reports back through a marker file, and exit_program runs in a death-test child,
// so neither deletes nor ends the test binary. The other tests work in this process and change its
// current directory, its locale variables and the file-scope variables below.
TEST(PosixStartUp, RunDirectoryIsTheExecutablesFolderAndBecomesCurrent) {
    // Moved away first, so the current-directory check below shows that constructing the host
    // changed it.
    ASSERT_EQ(chdir("/"), 0);
    PosixHost host;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(host.run_directory(), exe.substr(0, exe.rfind('/')));
    EXPECT_EQ(std::filesystem::current_path().string(), host.run_directory());
    EXPECT_TRUE(host.file_exists(exe.substr(exe.rfind('/') + 1)));
}

TEST(PosixUserLanguage, FirstOfLcAllLcMessagesAndLangThatIsSetNamesIt) {
    struct Case {
        const char *lc_all, *lc_messages, *lang;
        bool chinese;
    };
    // A null leaves the variable unset. LC_ALL outranks LC_MESSAGES, which outranks LANG: "C" in
    // LC_ALL hides zh_CN in both others. The prefix zh alone is not enough, as zhx_XX is another
    // language.
    const Case cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", true},
        {nullptr, nullptr, "zh_TW", true},
        {nullptr, nullptr, "zh", true},
        {nullptr, nullptr, "en_US.UTF-8", false},
        {nullptr, nullptr, "zhx_XX", false},
        {nullptr, nullptr, nullptr, false},
        {nullptr, "en_US.UTF-8", "zh_CN", false},
        {nullptr, "zh_CN.GBK", "en_US", true},
        {"C", "zh_CN", "zh_CN", false},
        {"zh_CN.UTF-8", "en_US", "en_US", true},
        {"", "", "zh_CN", true},
    };
    PosixHost host;
    const auto set = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    // One host answers every row, so the variables must be read at each call and not kept from
    // construction.
    for (const Case& c : cases) {
        set("LC_ALL", c.lc_all);
        set("LC_MESSAGES", c.lc_messages);
        set("LANG", c.lang);
        EXPECT_EQ(host.user_language_is_chinese(), c.chinese)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
}

TEST(PosixRunLog, ShowsPathsWithSlashesAndKeepsTheEscapesOfControlBytes) {
    PosixHost host;
    TestFolder dir;
    const std::string log = dir.posix("app.log");
    // Each pair is the text given and the line expected. A backslash becomes a slash unless it
    // starts the escape of a control byte: \x0a, \x1f and \x7f stay, while \x41 would be a
    // printable A and so counts as a folder name.
    const char* const lines[][2] = {
        {"job target /home/u/app\\app.exe", "job target /home/u/app/app.exe"},
        {"stage no staged build at /d\\tolvan\\app-1.exe",
         "stage no staged build at /d/tolvan/app-1.exe"},
        {"job refused: \"a\\x0ab\\x1f\\x7f\"", "job refused: \"a\\x0ab\\x1f\\x7f\""},
        {"a folder named x41: /d\\x41", "a folder named x41: /d/x41"},
        {"ends with one\\", "ends with one/"},
    };
    std::string expected;
    for (const auto& line : lines) {
        host.append_log(log, line[0], 1 << 20);
        expected += std::string(line[1]) + "\n";
    }
    EXPECT_EQ(read_text(log), expected);
}

TEST(PosixSelfRemoval, DeletesTheRunningExecutableWhichRunsOn) {
    PosixHost host;
    TestFolder dir;
    const std::string updater = copy_probe(dir, "tolvan_sj");
    unsigned long code = 0;
    // With no replacement argument, the probe goes straight to start_self_removal and writes the
    // marker afterwards, so "done" proves it outlived the removal.
    ASSERT_TRUE(host.run_program("\"" + updater + "\" remove-self " + dir.posix("done")));
    ASSERT_TRUE(host.started_program_ended(30000, &code));
    EXPECT_EQ(read_text(dir.posix("done")), "done");
    EXPECT_FALSE(exists(updater));
}

TEST(PosixSelfRemoval, LeavesAFileThatReplacedTheRunningExecutable) {
    PosixHost host;
    TestFolder dir;
    const std::string updater = copy_probe(dir, "tolvan_sj");
    ASSERT_TRUE(write_text(dir.posix("new"), "new build"));
    unsigned long code = 0;
    // The probe renames the new file over its own path before it starts the removal. The path then
    // names a different file from the one being run, and deleting by path alone would lose the new
    // build.
    ASSERT_TRUE(host.run_program("\"" + updater + "\" remove-self " + dir.posix("done") + " " +
                                 dir.posix("new")));
    ASSERT_TRUE(host.started_program_ended(30000, &code));
    EXPECT_EQ(read_text(dir.posix("done")), "done");
    EXPECT_EQ(read_text(updater), "new build");
}

int cleanup_calls = 0;
// The death test matches stderr, so the count is printed there; a second call would add a line
// that the anchored pattern refuses.
void count_cleanup() { fprintf(stderr, "cleanup call %d\n", ++cleanup_calls); }

TEST(PosixExitProgramDeathTest, RunsTheCleanupOnceThenExitsWithTheCode) {
    EXPECT_EXIT(
        {
            PosixHost host;
            host.register_cleanup(count_cleanup);
            host.exit_program(7);
        },
        testing::ExitedWithCode(7), "^cleanup call 1\n$");
    EXPECT_EXIT(
        {
            PosixHost host;
            host.exit_program(0);
        },
        testing::ExitedWithCode(0), "");
}

Host* created_with = nullptr;
void remember_host(Host& host) { created_with = &host; }

TEST(PosixWindow, HiddenWindowRunsItsCreationWithTheHost) {
    PosixHost host;
    // The callback must have run by the time this returns, as the pointer is compared straight
    // after.
    host.run_hidden_window(remember_host);
    EXPECT_EQ(created_with, &host);
}

TEST(PosixData, Sha256GivesLowerCaseHex) {
    PosixHost host;
    EXPECT_EQ(host.sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(host.sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The explicit length keeps the leading NUL, which would otherwise end the literal at once.
    EXPECT_EQ(host.sha256_hex(Bytes("\0\xff", 2)),
              "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
}

TEST(PosixData, ExecutableImageIsAnElfImage) {
    PosixHost host;
    const std::string self = read_text("/proc/self/exe");
    EXPECT_TRUE(host.is_executable_image(self));
    // Forty bytes keep the ELF magic but cut the header short, so the magic alone must not pass.
    EXPECT_FALSE(host.is_executable_image(self.substr(0, 40)));
    // A minimal Windows image: the offset at 0x3C points to 0x40, where the PE signature stands.
    Bytes pe(512, '\0');
    pe[0] = 'M', pe[1] = 'Z', pe[0x3C] = 0x40;
    pe.replace(0x40, 4, Bytes("PE\0\0", 4));
    EXPECT_FALSE(host.is_executable_image(pe));
}

}  // namespace
}  // namespace tsj
