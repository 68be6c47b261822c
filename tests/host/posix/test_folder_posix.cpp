#include "tests/host/posix/test_folder_posix.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tsj_test {

TestFolder::TestFolder(const std::string& parent) {
    std::string base = parent;
    if (base.empty()) {
        const char* build = getenv("TSJ_BUILD_DIR");
        const char* tmp = getenv("TMPDIR");
        base = build ? std::string(build) : tmp ? std::string(tmp) : std::string("/tmp");
    }
    std::string pattern = base + "/tsj-host-test-XXXXXX";
    // mkdtemp fills in the X's in place, so it needs a writable buffer. On failure path_ stays
    // empty, which tells the destructor to remove nothing.
    if (mkdtemp(&pattern[0])) path_ = pattern;
}

TestFolder::~TestFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Read-only entries left by a test must not keep the folder behind.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

bool write_text(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return bool(out);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a link to nowhere still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

bool wait_for_file(const std::string& path, int limit_ms) {
    for (int waited = 0; waited < limit_ms; waited += 5) {
        if (exists(path)) return true;
        usleep(5000);
    }
    return exists(path);
}

std::string copy_probe(const TestFolder& dir, const std::string& name) {
    const std::string path = dir.posix(name);
    std::filesystem::copy_file(TSJ_PROBE_PATH, path);
    chmod(path.c_str(), 0755);
    return path;
}

namespace {

bool task_runs(const std::string& stat_path) {
    std::ifstream stat(stat_path);
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

// Any of its threads: a main thread that has exited stays a zombie while the others run.
bool is_running(int pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error))
        if (task_runs(task.path().string() + "/stat")) return true;
    return false;
}

namespace {

bool write_proc(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

// A mount namespace of this process's own: as root directly, otherwise inside a user
// namespace that maps this user to itself.
bool own_mount_namespace() {
    if (unshare(CLONE_NEWNS) == 0) return true;
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
           write_proc("/proc/self/setgroups", "deny") &&
           write_proc("/proc/self/uid_map", uid + " " + uid + " 1") &&
           write_proc("/proc/self/gid_map", gid + " " + gid + " 1");
}

}  // namespace

bool use_as_system_programs(const std::string& folder, const std::vector<std::string>& hidden) {
    // Private first, so that none of the mounts below reaches the machine's namespace.
    if (!own_mount_namespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), "/usr/local/bin", nullptr, MS_BIND, nullptr) != 0)
        return false;
    for (const std::string& name : hidden)
        for (const std::string dir : {"/usr/bin/", "/bin/"})
            if (exists(dir + name) &&
                mount("/dev/null", (dir + name).c_str(), nullptr, MS_BIND, nullptr) != 0)
                return false;
    return true;
}

}  // namespace tsj_test
