// The POSIX host's file operations, the job file's reading and the staging folder.
#include "host/posix/host_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/executable_image.h"
#include "host/ini_file.h"
#include "host/posix/fd_posix.h"
#include "host/posix/path_mapping_posix.h"

namespace tsj {

namespace {

// Without its trailing '/'s, so that a home of "/" gives "/.local/share", not "//.local".
bool home_folder(Text& folder) {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* entry = getpwuid(getuid());
        if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') return false;
        home = entry->pw_dir;
    }
    folder = home;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return true;
}

}  // namespace

bool PosixHost::file_exists(const Text& path) { return file_presence(path) == Presence::present; }

// A path that maps to no POSIX path names nothing that could be there. ENOTDIR: a part of
// the path is a file, so nothing is below it.
Presence PosixHost::file_presence(const Text& path) {
    const Text posix = to_posix_path(path);
    struct stat st;
    if (posix.empty()) return Presence::absent;
    if (lstat(posix.c_str(), &st) == 0) return Presence::present;
    return errno == ENOENT || errno == ENOTDIR ? Presence::absent : Presence::unknown;
}

// Makes the last level only, and an existing folder gives false too, since mkdir then fails with
// EEXIST.
bool PosixHost::create_directory(const Text& path) {
    return mkdir(to_posix_path(path).c_str(), 0755) == 0;
}

bool PosixHost::delete_file(const Text& path) { return unlink(to_posix_path(path).c_str()) == 0; }

bool PosixHost::rename_file(const Text& old_path, const Text& new_path) {
    const Text from = to_posix_path(old_path), to = to_posix_path(new_path);
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two errors mean that the file system or kernel lacks the flag or the call. Others,
    // such as EEXIST for a taken target, are final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // link() fails on an existing target, which keeps the fallback free of a race too.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

bool PosixHost::write_file(const Text& path, const Bytes& data) {
    if (path.empty()) return false;
    Fd fd(open_own_file(to_posix_path(path).c_str(), O_WRONLY, 0755, true));
    if (fd.get() < 0) return false;
    const bool written = write_all(fd.get(), data.data(), data.size());
    return fd.close() && written;
}

bool PosixHost::set_file_attributes(const Text& path, unsigned attributes) {
    const Text posix = to_posix_path(path);
    struct stat st;
    if (posix.empty() || stat(posix.c_str(), &st) != 0) return false;
    // Drops the file type that st_mode also holds. From 0775, read-only gives 0555; clearing it
    // again gives 0755, as only the owner's write bit returns.
    mode_t mode = st.st_mode & 07777;
    if ((attributes & kAttributeMask) & kAttributeReadOnly)
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return chmod(posix.c_str(), mode) == 0;
}

bool PosixHost::read_ini_section(const Text& file, const Text& section, unsigned long limit,
                                 Bytes* entries) {
    Bytes content;
    const bool read = read_regular_file(to_posix_path(file).c_str(), limit, content);
    *entries = read ? ini_section_entries(content, section) : Bytes();
    return read;
}

namespace {

// Windows always has the user's AppData; a Linux account may lack ~/.local/share, and the
// staging folder is made one level deep only. Missing levels are made private to the user.
void make_missing_levels(const Text& folder) {
    // Starts at 1 to pass over the leading '/'. For /home/u/.local the levels are /home, /home/u
    // and, once find gives npos, the whole path, which ends the loop.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const Text level = folder.substr(0, slash);
        struct stat st;
        if (stat(level.c_str(), &st) != 0) mkdir(level.c_str(), 0700);
        if (slash == Text::npos) return;
    }
}

}  // namespace

Text PosixHost::special_folder(int index) {
    if (index != kAppDataFolder) return Text();
    const char* data_home = std::getenv("XDG_DATA_HOME");
    Text folder;
    if (data_home && data_home[0] == '/') {
        folder = data_home;
    } else {
        if (!home_folder(folder)) return Text();
        folder += "/.local/share";
    }
    make_missing_levels(folder);
    Text given = with_trailing_backslash(folder);
    // The last character is cut off so that keep_verbatim gets the bare folder, as the constructor
    // gives it run_directory_ without a closing slash.
    keep_verbatim(given.substr(0, given.size() - 1));
    return given;
}

bool PosixHost::is_executable_image(const Bytes& data) { return is_elf_image(data); }

}  // namespace tsj
