// The POSIX host's file and folder operations on the real file system, reached through the
// Windows-style texts that the job logic forms.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "host/posix/host_posix.h"
#include "tests/host/posix/test_folder_posix.h"

namespace tsj {
namespace {

using tsj_test::exists;
using tsj_test::read_text;
using tsj_test::TestFolder;
using tsj_test::write_text;

// The permission bits with set-id and sticky, following links. A failed stat gives mode_t(-1),
// which no masked mode can equal, so a comparison with an expected mode then fails.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

TEST(PosixFiles, FileExistsFindsFilesFoldersAndDanglingLinksAndNoPattern) {
    PosixHost host;
    TestFolder dir;
    ASSERT_TRUE(write_text(dir.posix("app.exe"), "x"));
    ASSERT_EQ(mkdir(dir.posix("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere", dir.posix("dangling").c_str()), 0);
    ASSERT_TRUE(write_text(dir.posix("a*?"), "a name of its own on Linux"));
    const struct {
        std::string path;
        bool found;
    } cases[] = {
        {dir.win("app.exe"), true},  {dir.posix("app.exe"), true},
        {dir.win("sub"), true},      {dir.win("dangling"), true},
        {dir.win("APP.EXE"), false}, {dir.win("missing.exe"), false},
        {dir.win("a*?"), true},      {dir.win("*"), false},
        {dir.win("app.ex?"), false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(host.file_exists(c.path), c.found) << c.path;
}

TEST(PosixFiles, CreateDirectoryMakesOnlyTheLastLevelAndOnlyOnce) {
    PosixHost host;
    TestFolder dir;
    EXPECT_TRUE(host.create_directory(dir.win("tolvan")));
    EXPECT_TRUE(host.file_exists(dir.win("tolvan")));
    // A second call must report failure although the folder is there: true means that this call
    // made it.
    EXPECT_FALSE(host.create_directory(dir.win("tolvan")));
    // The backslash has to act as a separator here. The parent "a" does not exist, so the call
    // fails, and the next check shows that it was not made along the way.
    EXPECT_FALSE(host.create_directory(dir.win("a\\b")));
    EXPECT_FALSE(exists(dir.posix("a")));
}

TEST(PosixFiles, DeleteFileRemovesFilesButNeverFolders) {
    PosixHost host;
    TestFolder dir;
    ASSERT_TRUE(write_text(dir.posix("f"), "x"));
    ASSERT_EQ(mkdir(dir.posix("sub").c_str(), 0755), 0);
    EXPECT_TRUE(host.delete_file(dir.win("f")));
    EXPECT_FALSE(exists(dir.posix("f")));
    EXPECT_FALSE(host.delete_file(dir.win("f")));
    // Even an empty folder must be refused; the C library's remove() would delete it, while
    // unlink() does not.
    EXPECT_FALSE(host.delete_file(dir.win("sub")));
    EXPECT_TRUE(exists(dir.posix("sub")));
}

TEST(PosixFiles, RenameFileRefusesAnExistingTargetAndLeavesBothIntact) {
    PosixHost host;
    TestFolder dir;
    ASSERT_TRUE(write_text(dir.posix("app.tolvan"), "new"));
    ASSERT_TRUE(write_text(dir.posix("app.exe"), "old"));
    // Plain POSIX rename() would silently replace app.exe. The host has to fail as a Windows move
    // without the replace flag does, with both contents unchanged.
    EXPECT_FALSE(host.rename_file(dir.win("app.tolvan"), dir.win("app.exe")));
    EXPECT_EQ(read_text(dir.posix("app.tolvan")), "new");
    EXPECT_EQ(read_text(dir.posix("app.exe")), "old");

    // With the target gone the same rename succeeds, which shows that the existing file was the
    // reason for the refusal. The last rename below fails because its source has already moved.
    ASSERT_EQ(unlink(dir.posix("app.exe").c_str()), 0);
    EXPECT_TRUE(host.rename_file(dir.win("app.tolvan"), dir.win("app.exe")));
    EXPECT_EQ(read_text(dir.posix("app.exe")), "new");
    EXPECT_FALSE(exists(dir.posix("app.tolvan")));
    EXPECT_FALSE(host.rename_file(dir.win("app.tolvan"), dir.win("other")));
}

TEST(PosixFiles, WriteFileCreatesOrTruncatesAndWritesEveryByte) {
    PosixHost host;
    TestFolder dir;
    // The length is given because construction from the literal alone would stop at the NUL after
    // one byte. CR LF and 0xFF show that the bytes pass through without text conversion.
    const Bytes binary("a\0b\r\n\xff", 6);
    EXPECT_TRUE(host.write_file(dir.win("f"), binary));
    EXPECT_EQ(read_text(dir.posix("f")), binary);
    EXPECT_TRUE(mode_of(dir.posix("f")) & S_IXUSR) << "a written build can be started";
    // Writing nothing over the six bytes must cut the file to zero length, not delete it or leave
    // the old content.
    EXPECT_TRUE(host.write_file(dir.win("f"), Bytes()));
    EXPECT_TRUE(exists(dir.posix("f")));
    EXPECT_EQ(read_text(dir.posix("f")), "");
    // Three ways to fail: an empty path, a parent folder that does not exist, and a path that is
    // itself a folder.
    EXPECT_FALSE(host.write_file("", "x"));
    EXPECT_FALSE(host.write_file(dir.win("missing\\f"), "x"));
    EXPECT_FALSE(host.write_file(dir.path(), "x"));
}

TEST(PosixFiles, SetFileAttributesMapsReadOnlyToWritePermission) {
    PosixHost host;
    TestFolder dir;
    ASSERT_TRUE(write_text(dir.posix("f"), "x"));
    // An explicit chmod makes the starting mode independent of the umask; 0664 includes group
    // write so that its loss can be seen below.
    ASSERT_EQ(chmod(dir.posix("f").c_str(), 0664), 0);
    // Read-only clears the write bits of owner and group, 0664 to 0444. Hidden changes no
    // permission bit and does not make the call fail.
    EXPECT_TRUE(host.set_file_attributes(dir.win("f"), kAttributeReadOnly | kAttributeHidden));
    EXPECT_EQ(mode_of(dir.posix("f")), mode_t(0444));
    EXPECT_TRUE(host.set_file_attributes(dir.win("f"), kAttributeHidden));
    // Dropping read-only gives write back to the owner alone: 0444 becomes 0644, not the 0664 it
    // began with.
    EXPECT_EQ(mode_of(dir.posix("f")), mode_t(0644));
    EXPECT_FALSE(host.set_file_attributes(dir.win("missing"), kAttributeHidden));
}

}  // namespace
}  // namespace tsj
