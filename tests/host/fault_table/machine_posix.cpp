/*
 * Gives the fault table its Linux machine through plain POSIX calls and /proc: folders and files
 * to prepare, programs to start, and the leftovers to read back. Environment changes made here
 * reach programs started afterwards, since start_program passes on this process's environ.
 * Processes are found again by where their executable lies, not by a list of started ids, so
 * programs that the run itself started are found too. End the programs before removing their
 * folder, because that path is what identifies them.
 */
#include "tests/host/fault_table/machine.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tsj::test {

const char kSeparator = '/';

Text make_scratch_folder() {
    const char* build = getenv("TSJ_BUILD_DIR");
    Text pattern = Text(build ? build : "/tmp") + "/tsj-fault-table-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so pattern itself holds the real path
    // on return; an empty Text means that no folder was made.
    return mkdtemp(&pattern[0]) ? pattern : Text();
}

void remove_tree(const Text& folder) {
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const Text name = entry->d_name;
            if (name == "." || name == "..") continue;
            const Text child = folder + "/" + name;
            struct stat st;
            // lstat does not follow links, so a link to a folder is unlinked like a file and the
            // tree behind it stays untouched.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // A folder left without write or search permission could not be emptied, so its
                // mode is restored before descending.
                chmod(child.c_str(), 0755);
                remove_tree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(folder.c_str());
}

void remove_file(const Text& path) { unlink(path.c_str()); }

bool make_folder(const Text& folder) { return mkdir(folder.c_str(), 0755) == 0; }

bool put_file(const Text& path, const Bytes& data) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!(out << data)) return false;
    }
    // The stream is closed by now; the execute bits let start_program run what was written.
    return chmod(path.c_str(), 0755) == 0;
}

Bytes whole_file(const Text& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

bool missing(const Text& path) {
    struct stat st;
    // A dangling link counts as present, because lstat looks at the link itself.
    return lstat(path.c_str(), &st) != 0;
}

Text build_tree_path(const char* linux_path) { return linux_path; }

Text use_application_data(const Text& folder) {
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    return folder;
}

void set_variable(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

bool set_current_folder(const Text& folder) { return chdir(folder.c_str()) == 0; }

std::map<Text, Bytes> files_under(const Text& folder, const Text& name_prefix) {
    std::map<Text, Bytes> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return files;
    while (const dirent* entry = readdir(dir)) {
        const Text name = entry->d_name;
        if (name == "." || name == "..") continue;
        const Text child = folder + "/" + name;
        struct stat st;
        if (lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The prefix filters file names, not folders, so matching files are found at any
            // depth.
            for (auto& file : files_under(child, name_prefix)) files.insert(std::move(file));
        } else if (name.compare(0, name_prefix.size(), name_prefix) == 0) {
            files[child] = whole_file(child);
        }
    }
    closedir(dir);
    return files;
}

unsigned long start_program(const Text& exe) {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    return posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) == 0
               ? static_cast<unsigned long>(pid)
               : 0;
}

namespace {

// Alive, and not a zombie waiting for its parent.
bool is_running(unsigned long id) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    Text line;
    if (!std::getline(stat, line)) return false;
    // The name in parentheses may itself hold blanks or ')', so the state letter is sought after
    // the last ')'. In "42 (a) b) S" that is index 8, and index 10 holds 'S'.
    const std::size_t close = line.rfind(')');
    return close != Text::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

std::vector<unsigned long> programs_in(const Text& folder) {
    std::vector<unsigned long> ids;
    DIR* proc = opendir("/proc");
    if (!proc) return ids;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(entry->d_name, &end, 10);
        // Entries such as "self" parse as 0 and are passed over, as are names with anything after
        // the digits.
        if (id == 0 || *end != '\0' || !is_running(id)) continue;
        char target[4096];
        const ssize_t length =
            readlink(("/proc/" + Text(entry->d_name) + "/exe").c_str(), target, sizeof target);
        // readlink adds no terminator, hence the explicit length. The link holds a resolved path,
        // so folder must be free of symlinks and of a trailing slash. The added "/" keeps "/tmp/x"
        // from matching "/tmp/xy/app", and the " (deleted)" that Linux appends for a replaced file
        // does not disturb a prefix match.
        if (length > 0 &&
            Text(target, std::size_t(length)).compare(0, folder.size() + 1, folder + "/") == 0)
            ids.push_back(id);
    }
    closedir(proc);
    return ids;
}

void end_programs_in(const Text& folder) {
    for (const unsigned long id : programs_in(folder)) {
        kill(pid_t(id), SIGKILL);
        waitpid(pid_t(id), nullptr, 0);
    }
}

void reap_ended_children() {
    // WNOHANG gives 0 while the remaining children still run and -1 when there are none; both end
    // the loop without blocking.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace tsj::test
