// The file remover on the real POSIX host: processes really ended, files really deleted,
// and the last-resort delete process given exactly the named file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/posix/host_posix.h"
#include "job/file_remover.h"
#include "tests/host/posix/test_folder_posix.h"

namespace tsj {
namespace {

// The scratch folders and the probe program of the POSIX host tests.
using namespace tsj_test;

bool wait_for_absence(const std::string& path, int limit_ms = 10000) {
    for (int waited = 0; waited < limit_ms; waited += 20) {
        if (!exists(path)) return true;
        usleep(20 * 1000);
    }
    return false;
}

// Records the remover's last resort while the real host carries everything out.
class RecordingPosixHost : public PosixHost {
public:
    bool start_delete_process(const Text& path) override {
        delete_processes.push_back(path);
        return PosixHost::start_delete_process(path);
    }
    std::vector<Text> delete_processes;
};

TEST(PosixRemover, EndsBothInstancesOfTheFileThenDeletesItAndSparesTheSameNameElsewhere) {
    PosixHost host;
    TestFolder dir, other;
    const std::string name = "tsjremover" + std::to_string(getpid()) + ".exe";
    const std::string target = copy_probe(dir, name), elsewhere = copy_probe(other, name);
    ASSERT_TRUE(host.run_program("\"" + target + "\" sleep \"" + dir.posix("pid1") + "\""));
    ASSERT_TRUE(host.run_program("\"" + target + "\" sleep \"" + dir.posix("pid2") + "\""));
    ASSERT_TRUE(host.run_program("\"" + elsewhere + "\" sleep \"" + other.posix("pid") + "\""));
    for (const std::string& f : {dir.posix("pid1"), dir.posix("pid2"), other.posix("pid")})
        ASSERT_TRUE(wait_for_file(f));
    const int pids[] = {std::stoi(read_text(dir.posix("pid1"))),
                        std::stoi(read_text(dir.posix("pid2")))};
    const int decoy = std::stoi(read_text(other.posix("pid")));

    remove_files(host, PathList{dir.win(name)}, true, 10);
    EXPECT_FALSE(exists(target));
    for (const int pid : pids) {
        EXPECT_FALSE(is_running(pid));
        if (is_running(pid)) kill(pid, SIGKILL);
    }
    EXPECT_TRUE(is_running(decoy));
    kill(decoy, SIGKILL);
}

TEST(PosixRemover, UndeletableFileLeadsToTheDeleteProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "the immutable attribute needs root";
    RecordingPosixHost host;
    TestFolder dir;
    const std::string path = dir.posix("locked.bin");
    ASSERT_TRUE(write_text(path, "x"));
    if (std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system has no immutable attribute";

    remove_files(host, PathList{dir.win("locked.bin")}, true, 10);
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(host.delete_processes, std::vector<Text>{dir.win("locked.bin")});
    std::system(("chattr -i '" + path + "'").c_str());
}

TEST(PosixRemover, DeleteProcessRemovesExactlyTheNamedFileWhateverItHolds) {
    PosixHost host;
    TestFolder dir;
    // What a shell would make of the name: two words, a variable, a command, a glob.
    const std::string odd = "a b %PATH% & $(touch pwned) '\"; rm -rf x* [1].txt";
    const std::string decoys[] = {"a", "b", "x1", "xyz", "1.txt", "pwned"};
    ASSERT_TRUE(write_text(dir.posix(odd), "odd"));
    for (const std::string& decoy : decoys) ASSERT_TRUE(write_text(dir.posix(decoy), "keep"));

    ASSERT_TRUE(host.start_delete_process(dir.win(odd)));
    EXPECT_TRUE(wait_for_absence(dir.posix(odd)));
    for (const std::string& decoy : decoys) EXPECT_EQ(read_text(dir.posix(decoy)), "keep") << decoy;
    EXPECT_FALSE(exists("pwned"));
}

}  // namespace
}  // namespace tsj
