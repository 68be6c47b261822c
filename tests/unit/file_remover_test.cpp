#include <gtest/gtest.h>

#include "job/file_remover.h"
#include "tests/support/fake_host.h"

namespace tsj {
namespace {

const Text kApp = "C:\\app\\app.exe";

TEST(FileRemover, EmptyListDoesNothingAtAll) {
    FakeHost host;
    remove_files(host, PathList{});
    EXPECT_TRUE(host.calls.empty());
}

// The existence check decides everything else: with no file on the disk, a process listed under
// that path is left running.
TEST(FileRemover, MissingFileGetsOnlyTheEntrysEvent) {
    FakeHost host;
    host.processes.push_back({kApp, "", true, true});
    remove_files(host, PathList{kApp});
    EXPECT_EQ(host.calls, (Calls{"file_exists(" + kApp + ")", "process_events"}));
    EXPECT_EQ(host.running_count(kApp), 1);
}

TEST(FileRemover, EndsProcessesOnlyForLowerCaseExeWithEndProcesses) {
    struct Case {
        Text path;
        bool end_processes;
        int expected_terminations;
    };
    // Termination needs both the flag and a lower-case .exe ending with its dot, so APP.EXE and a
    // file named just exe are deleted without a pass. With nothing running, ten passes still make
    // ten calls.
    const Case cases[] = {
        {"C:\\app\\app.exe", true, 10}, {"C:\\app\\app.exe", false, 0},
        {"C:\\app\\APP.EXE", true, 0},  {"C:\\app\\app.tolvan", true, 0},
        {"C:\\app\\exe", true, 0},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.add_file(c.path);
        remove_files(host, PathList{c.path}, c.end_processes, 10);
        EXPECT_EQ(host.count_calls("terminate_process("), c.expected_terminations) << c.path;
        EXPECT_FALSE(host.has_file(c.path)) << c.path;
    }
}

TEST(FileRemover, EachPassEndsOneInstanceOfThatFileOnlyThenTheFileIsDeleted) {
    FakeHost host;
    const Text elsewhere = "C:\\other\\app.exe";
    host.add_file(kApp);
    host.processes.push_back({kApp, "", true, true});
    host.processes.push_back({"C:\\APP\\App.exe", "", true, true});  // the same file, other case
    host.processes.push_back({elsewhere, "", true, true});           // another program of that name
    remove_files(host, PathList{kApp});

    // The call above gives neither flag nor count, so this sequence also pins the defaults:
    // processes are ended, in ten passes, before the first delete.
    Calls expected{"file_exists(" + kApp + ")"};
    add_pumped(expected, "terminate_process(" + kApp + ")", 10);
    add_pumped(expected, "delete_file(" + kApp + ")");
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(host.running_count(kApp), 0);
    EXPECT_EQ(host.running_count(elsewhere), 1);
    EXPECT_FALSE(host.has_file(kApp));
}

TEST(FileRemover, ThousandPassesWithNothingRunningThenOneDelete) {
    FakeHost host;
    host.add_file(kApp);
    remove_files(host, PathList{kApp}, true, 1000);
    EXPECT_EQ(host.count_calls("terminate_process(" + kApp + ")"), 1000);
    // Each pass is followed by one round of events and the single delete by one more: 1000 + 1.
    EXPECT_EQ(host.count_calls("process_events"), 1001);
    EXPECT_EQ(host.count_calls("delete_file("), 1);
}

TEST(FileRemover, NoPassesForZeroOrNegativeCount) {
    for (const int count : {0, -5}) {
        FakeHost host;
        host.add_file(kApp);
        remove_files(host, PathList{kApp}, true, count);
        EXPECT_EQ(host.count_calls("terminate_process("), 0) << count;
        EXPECT_FALSE(host.has_file(kApp));
    }
}

TEST(FileRemover, WindowTitledLikeTheNameEndsItsOwnerOnlyWhenItRunsTheFile) {
    FakeHost host;
    const Text decoy = "C:\\other\\viewer.exe";
    host.add_file(kApp);
    host.processes.push_back({decoy, "app.exe", true, true});
    host.processes.push_back({kApp, "", true, true});
    remove_files(host, PathList{kApp}, true, 10);
    EXPECT_EQ(host.running_count(decoy), 1) << "a window titled like the target is not the target";
    EXPECT_EQ(host.running_count(kApp), 0) << "the pass goes on to the process list";
}

TEST(FileRemover, UndeletableFileGetsHundredAttemptsThenOneFallback) {
    FakeHost host;
    // Spaces, percent signs and ampersands have a meaning for the command interpreter; the path
    // must still reach the delete process unchanged.
    const Text path = "C:\\a b\\100%PATH%&x.tolvan";
    host.add_file(path);
    host.undeletable.insert(path);
    remove_files(host, PathList{path});

    Calls expected{"file_exists(" + path + ")"};
    add_pumped(expected, "delete_file(" + path + ")", 100);
    add_pumped(expected, "start_delete_process(" + path + ")");
    EXPECT_EQ(host.calls, expected);
}

TEST(FileRemover, EntriesAreHandledInOrderAndTheListIsLeftAlone) {
    FakeHost host;
    host.add_file("C:\\x\\a.txt");
    const PathList list{"C:\\x\\a.txt", "", "C:\\x\\missing.txt"};
    remove_files(host, list, false, 1);
    EXPECT_EQ(host.calls_without_events(),
              (Calls{"file_exists(C:\\x\\a.txt)", "delete_file(C:\\x\\a.txt)",
                     "file_exists(C:\\x\\missing.txt)"}));
    // One round each for the deleted file, the empty entry, which is not even looked up, and the
    // missing file.
    EXPECT_EQ(host.count_calls("process_events"), 3);
    EXPECT_EQ(list.size(), 3u);
}

TEST(FileNameOf, TakesThePartAfterTheLastRealBackslash) {
    // A path without any backslash gives an empty name, not the whole text, and so does a path
    // that ends in one.
    const std::pair<Text, Text> cases[] = {
        {"C:\\a\\b.exe", "b.exe"},
        {"b.exe", ""},
        {"C:\\a\\", ""},
        {"", ""},
        // 0x95 0x5C is one double-byte character whose trail byte looks like a backslash.
        {"C:\\a\\x\x95\x5Cy.exe", "x\x95\x5Cy.exe"},
        {"C:\\\x95\x5C", "\x95\x5C"},
    };
    FakeHost gbk;
    for (const auto& c : cases) EXPECT_EQ(file_name_of(gbk, c.first), c.second) << c.first;
}

// UTF-8 never has 0x5C inside a character; read in pairs, "中" (three bytes) hid the
// backslash after it and the old program was never ended.
TEST(FileNameOf, ReadsUtf8ByteByByte) {
    // Read in pairs, the bytes E4 B8 AD 5C become E4 B8 and AD 5C, which swallows the only
    // backslash; byte by byte, 5C stands alone and the name after it is found.
    FakeHost utf8;
    utf8.double_byte_code_page = false;
    EXPECT_EQ(file_name_of(utf8, "/home/u/\xE4\xB8\xAD\\app.exe"), "app.exe");
    FakeHost gbk;
    EXPECT_NE(file_name_of(gbk, "/home/u/\xE4\xB8\xAD\\app.exe"), "app.exe")
        << "the fault this mends";
}

}  // namespace
}  // namespace tsj
