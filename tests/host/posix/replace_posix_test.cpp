// The POSIX host's operations for a safe replacement, on the real file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/posix/host_posix.h"
#include "tests/host/posix/test_folder_posix.h"

namespace tsj {
namespace {

using tsj_test::read_text;
using tsj_test::TestFolder;
using tsj_test::write_text;

TEST(PosixReplace, ReplaceFileOverwritesInOneRenameAndDurableWritesLeaveTheWholeFile) {
    PosixHost host;
    TestFolder dir;
    // The win and posix forms name the same file: the host gets folder, backslash, name, while the
    // test makes and reads it by the slash form, independently of the host's path mapping.
    ASSERT_TRUE(write_text(dir.posix("app.exe"), "old build"));
    ASSERT_TRUE(host.write_file_durably(dir.win("app.tolvan_new"), "new build"));
    EXPECT_EQ(read_text(dir.posix("app.tolvan_new")), "new build");
    EXPECT_TRUE(host.replace_file(dir.win("app.tolvan_new"), dir.win("app.exe")));
    EXPECT_EQ(read_text(dir.posix("app.exe")), "new build");
    EXPECT_FALSE(host.replace_file(dir.win("app.tolvan_new"), dir.win("app.exe")))
        << "nothing left to move";
    EXPECT_FALSE(host.write_file_durably("", "x"));
}

TEST(PosixReplace, FileAttributesTellMissingAndReadOnly) {
    PosixHost host;
    TestFolder dir;
    EXPECT_EQ(host.file_attributes(dir.win("missing")), kNoAttributes);
    ASSERT_TRUE(write_text(dir.posix("f"), "x"));
    EXPECT_EQ(host.file_attributes(dir.win("f")) & kAttributeReadOnly, 0u);
    ASSERT_EQ(chmod(dir.posix("f").c_str(), 0444), 0);
    EXPECT_EQ(host.file_attributes(dir.win("f")) & kAttributeReadOnly, kAttributeReadOnly);
}

TEST(PosixReplace, HeldFileIsDigestedAgainOnlyWhileItsNameStillLeadsToIt) {
    PosixHost host;
    TestFolder dir;
    const Bytes checked(200000, 'c');  // more than one piece of the digest's reads
    ASSERT_TRUE(write_text(dir.posix("new"), checked));
    Bytes data;
    EXPECT_EQ(host.held_file_sha256(), "") << "nothing held yet";
    EXPECT_FALSE(host.held_file_unchanged());
    ASSERT_TRUE(host.hold_file(dir.win("new"), &data));
    EXPECT_EQ(data, checked);
    EXPECT_FALSE(host.held_file_unchanged()) << "no digest taken yet, and writers are not kept out";
    // The digest also sets the point from which changes are judged: held_file_unchanged was false
    // just before this call and is true after it.
    EXPECT_EQ(host.held_file_sha256(), host.sha256_hex(checked));
    EXPECT_TRUE(host.held_file_unchanged());
    // Another file renamed over the held one's name.
    ASSERT_TRUE(write_text(dir.posix("evil"), "other bytes"));
    // The held file's own bytes are untouched by this rename, so a digest of them would still
    // match. The empty text and the false below have to come from checking where the name leads.
    ASSERT_EQ(rename(dir.posix("evil").c_str(), dir.posix("new").c_str()), 0);
    EXPECT_EQ(host.held_file_sha256(), "");
    EXPECT_FALSE(host.held_file_unchanged());
    host.release_held_file();
    EXPECT_EQ(host.held_file_sha256(), "");
    EXPECT_FALSE(host.hold_file(dir.win("missing"), &data));
}

// Linux lets anyone who may write the file write it while it is held: a write after the
// digest, even one that keeps its size, made at once after the file's own write, is seen
// without reading again. Whoever may write it may also set its modification time back; its
// change time no user can set back.
TEST(PosixReplace, HeldFileWrittenAfterItsDigestIsNoLongerUnchanged) {
    for (const bool time_set_back : {false, true}) {
        PosixHost host;
        TestFolder dir;
        ASSERT_TRUE(write_text(dir.posix("new"), "checked bytes"));
        ASSERT_TRUE(host.hold_file(dir.win("new"), nullptr));
        ASSERT_EQ(host.held_file_sha256(), host.sha256_hex("checked bytes"));
        ASSERT_TRUE(host.held_file_unchanged());
        struct stat checked, written;
        ASSERT_EQ(stat(dir.posix("new").c_str(), &checked), 0);
        const int fd = open(dir.posix("new").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "X", 1, 0), 1);
        const timespec times[2] = {checked.st_atim, checked.st_mtim};
        const bool set_back = !time_set_back || futimens(fd, times) == 0;
        close(fd);
        ASSERT_TRUE(set_back);
        ASSERT_EQ(stat(dir.posix("new").c_str(), &written), 0);
        ASSERT_EQ(written.st_size, checked.st_size);
        ASSERT_TRUE(!time_set_back || written.st_mtim.tv_nsec == checked.st_mtim.tv_nsec);
        EXPECT_FALSE(host.held_file_unchanged()) << time_set_back;
        EXPECT_EQ(host.held_file_sha256(), host.sha256_hex("Xhecked bytes"));
        EXPECT_TRUE(host.held_file_unchanged());
    }
}

// Nothing is read back after the write: what it reports must be all of the bytes, over a
// longer file that was there, and a write by another program afterwards must be seen.
TEST(PosixReplace, WrittenHeldFileHoldsAllItsBytesAndSeesLaterWrites) {
    PosixHost host;
    TestFolder dir;
    Bytes build;
    // The term i * 7 repeats every 256 bytes, and i / 4096 shifts it by one per 4096-byte block:
    // byte 0 is 0, byte 4096 is 1. No two whole blocks are alike, so a block lost, repeated or
    // misplaced changes the comparison.
    for (int i = 0; i < 700000; ++i) build += char(i * 7 + i / 4096);
    ASSERT_TRUE(write_text(dir.posix("new"), Bytes(900000, 'x')));
    // The first pass must cut the 900000 old bytes to 700000, or a tail of 'x' would remain. The
    // second writes over a file this host still holds, with no release between.
    for (const bool durable : {false, true}) {
        EXPECT_TRUE(host.write_held_file(dir.win("new"), build, kAttributeHidden, durable));
        EXPECT_EQ(read_text(dir.posix("new")), build);
        EXPECT_TRUE(host.held_file_unchanged()) << "held from the write on, no digest needed";
        EXPECT_EQ(host.held_file_sha256(), host.sha256_hex(build));
    }
    const int fd = open(dir.posix("new").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "X", 1, 0), 1);
    close(fd);
    EXPECT_FALSE(host.held_file_unchanged());
    // An empty build is a success, not a failure: the file is made, and the hold moves to it from
    // the file just changed.
    EXPECT_TRUE(host.write_held_file(dir.win("empty"), Bytes(), 0, true));
    EXPECT_EQ(read_text(dir.posix("empty")), "");
    EXPECT_TRUE(host.held_file_unchanged());
}

TEST(PosixReplace, WrittenHeldFileNeverWritesThroughALinkAndHoldsNothingWhenItFails) {
    PosixHost host;
    TestFolder dir;
    ASSERT_TRUE(write_text(dir.posix("victim"), "someone's file"));
    // The link's target exists, so an open that followed the link would succeed and could truncate
    // the victim.
    ASSERT_EQ(symlink(dir.posix("victim").c_str(), dir.posix("new").c_str()), 0);
    for (const Text& path : {dir.win("new"), dir.win("missing\\new"), Text()}) {
        EXPECT_FALSE(host.write_held_file(path, "new build", 0, true)) << path;
        EXPECT_FALSE(host.held_file_unchanged()) << path;
    }
    EXPECT_EQ(read_text(dir.posix("victim")), "someone's file");
}

TEST(PosixReplace, SameFolderSeesThroughLinksAndOtherSpellings) {
    PosixHost host;
    TestFolder dir;
    ASSERT_EQ(mkdir(dir.posix("app").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.posix("other").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.posix("app").c_str(), dir.posix("tolvan").c_str()), 0);
    EXPECT_TRUE(host.same_folder(dir.win("tolvan"), dir.win("app")));
    EXPECT_TRUE(host.same_folder(dir.win("app\\..\\app"), dir.win("app")));
    EXPECT_FALSE(host.same_folder(dir.win("other"), dir.win("app")));
    // Equal texts are not enough: neither side leads to a folder, so there is nothing to be the
    // same.
    EXPECT_FALSE(host.same_folder(dir.win("missing"), dir.win("missing")));
}

TEST(PosixReplace, UpdateLockIsHeldAgainstOtherProcessesUntilTheHolderEnds) {
    TestFolder dir;
    PosixHost host;
    ASSERT_EQ(host.take_update_lock(dir.path() + "\\", "app-1234abcd"), UpdateLock::taken);
    const auto other_process_takes = [&](const Text& key) {
        const pid_t child = fork();
        if (child == 0) {
            PosixHost other;
            // The lock result travels as the exit status. _exit skips the destructors, so the
            // child's copy of dir does not remove the folder the parent is still using.
            _exit(static_cast<int>(other.take_update_lock(dir.path() + "\\", key)));
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child ended by a signal has no exit status to read; failed matches neither expectation
        // below, so the test reports it.
        return WIFEXITED(status) ? static_cast<UpdateLock>(WEXITSTATUS(status))
                                 : UpdateLock::failed;
    };
    EXPECT_EQ(other_process_takes("app-1234abcd"), UpdateLock::held_elsewhere);
    EXPECT_EQ(other_process_takes("app-other"), UpdateLock::taken)
        << "another target's lock is its own";
    EXPECT_FALSE(host.is_lead_byte(0xE4)) << "UTF-8 has no pairs to skip";
}

// A planted link or folder in the lock's place, or a staging "folder" that is a file, is no
// other updater: it must not read as busy for ever.
TEST(PosixReplace, LockThatCannotBeOpenedIsAFailureNotBusy) {
    TestFolder dir;
    ASSERT_EQ(mkdir(dir.posix("staging").c_str(), 0700), 0);
    // The link points at a name that does not exist, so creating the lock through it would make
    // "elsewhere", which is looked for after the loop.
    ASSERT_EQ(symlink(dir.posix("elsewhere").c_str(), dir.posix("staging/linked.lock").c_str()), 0);
    ASSERT_EQ(mkdir(dir.posix("staging/folder.lock").c_str(), 0700), 0);
    // Opening a pipe in one direction can wait for the other end, so this case also needs the call
    // to return at all.
    ASSERT_EQ(mkfifo(dir.posix("staging/pipe.lock").c_str(), 0600), 0);
    for (const char* key : {"linked", "folder", "pipe"}) {
        PosixHost host;
        EXPECT_EQ(host.take_update_lock(dir.win("staging") + "\\", key), UpdateLock::failed) << key;
    }
    EXPECT_FALSE(access(dir.posix("elsewhere").c_str(), F_OK) == 0)
        << "nothing made through the link";
    ASSERT_TRUE(write_text(dir.posix("file"), "x"));
    PosixHost host;
    EXPECT_EQ(host.take_update_lock(dir.win("file") + "\\", "app"), UpdateLock::failed);
}

}  // namespace
}  // namespace tsj
