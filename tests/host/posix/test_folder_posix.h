// Scratch folders and small helpers for the POSIX host tests.
#pragma once

#include <string>
#include <vector>

namespace tsj_test {

// A fresh folder under the build tree (or TMPDIR), removed with everything in it at the end.
class TestFolder {
public:
    explicit TestFolder(const std::string& parent = std::string());
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& path() const { return path_; }
    // The Windows-style text the job logic would form: folder, backslash, name.
    std::string win(const std::string& name) const { return path_ + "\\" + name; }
    std::string posix(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool write_text(const std::string& path, const std::string& data);
// The whole file, or "<missing>" when it cannot be read.
std::string read_text(const std::string& path);
bool exists(const std::string& path);
// A copy of the probe program as dir/name, ready to run.
std::string copy_probe(const TestFolder& dir, const std::string& name);
// Alive and not a zombie waiting for its parent: some thread of it runs.
bool is_running(int pid);
// Polls up to limit_ms for path to appear; the bound only keeps a broken test from hanging.
bool wait_for_file(const std::string& path, int limit_ms = 10000);

// In a child process that is about to use the host's helpers: folder stands for
// /usr/local/bin, the first of the system's program folders, and each program of hidden is
// missing from /usr/bin and /bin, in a mount namespace of the process's own. A test's
// stand-ins so become the system's programs without touching the machine's folders. False
// when the process may not make a mount namespace; the process must have one thread.
bool use_as_system_programs(const std::string& folder, const std::vector<std::string>& hidden = {});
// The exit status a child gives when use_as_system_programs failed, for a test to skip on.
constexpr int kNoMountNamespace = 77;

}  // namespace tsj_test
