// The POSIX host's operations for replacing the target safely: attributes, durable writes,
// the one-step replace, the held file, folder identity, the update lock and the code page
// (UTF-8, so texts need no conversion).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/fd_posix.h"
#include "host/posix/host_posix.h"
#include "host/posix/path_mapping_posix.h"

namespace tsj {

namespace {

Text parent_folder(const Text& posix_path) {
    const std::size_t slash = posix_path.rfind('/');
    if (slash == Text::npos) return ".";
    return slash == 0 ? "/" : posix_path.substr(0, slash);
}

// A rename or a new entry is durable only once its folder is: fsync of the file alone does
// not write the folder's entry.
bool sync_folder(const Text& folder) {
    Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && fsync(dir.get()) == 0;
}

bool read_from_start(int fd, Bytes* data) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    data->clear();
    data->reserve(std::size_t(st.st_size));
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        data->append(buffer, std::size_t(got));
        offset += got;
    }
}

}  // namespace

unsigned PosixHost::file_attributes(const Text& path) {
    const Text posix = to_posix_path(path);
    struct stat st;
    if (posix.empty() || lstat(posix.c_str(), &st) != 0) return kNoAttributes;
    unsigned attributes = 0;
    if (!(st.st_mode & S_IWUSR)) attributes |= kAttributeReadOnly;
    if (S_ISLNK(st.st_mode)) attributes |= kAttributeReparsePoint;
    return attributes;
}

bool PosixHost::write_file_durably(const Text& path, const Bytes& data) {
    if (path.empty()) return false;
    const Text posix = to_posix_path(path);
    Fd fd(open_own_file(posix.c_str(), O_WRONLY, 0755, true));
    if (fd.get() < 0) return false;
    const bool written = write_all(fd.get(), data.data(), data.size()) && fsync(fd.get()) == 0;
    return fd.close() && written && sync_folder(parent_folder(posix));
}

// One name beside path, not a fresh one each time: a run killed before the rename leaves it,
// and the next write takes it over instead of adding another.
bool PosixHost::write_data_file(const Text& path, const Bytes& data) {
    const Text posix = to_posix_path(path);
    if (posix.empty()) return false;
    const Text beside = posix + ".new";
    Fd fd(open_own_file(beside.c_str(), O_WRONLY, 0644, true));
    if (fd.get() < 0) return false;
    const bool written = write_all(fd.get(), data.data(), data.size()) && fsync(fd.get()) == 0;
    if (fd.close() && written && rename(beside.c_str(), posix.c_str()) == 0)
        return sync_folder(parent_folder(posix));
    const int saved = errno;
    unlink(beside.c_str());
    errno = saved;
    return false;
}

bool PosixHost::replace_file(const Text& source, const Text& target) {
    const Text from = to_posix_path(source), to = to_posix_path(target);
    if (from.empty() || to.empty() || rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename itself is atomic; the folder's sync makes it survive a power cut.
    sync_folder(parent_folder(to));
    return true;
}

// Linux has no share modes, so writers cannot be kept out; what can be checked is that the
// name still leads to the file that was read (a file renamed over it is caught).
bool PosixHost::hold_file(const Text& path, Bytes* data) {
    release_held_file();
    const Text posix = to_posix_path(path);
    if (posix.empty()) return false;
    held_.reset(open(posix.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (held_.get() < 0) return false;
    held_path_ = posix;
    if (data && !read_from_start(held_.get(), data)) {
        release_held_file();
        return false;
    }
    return true;
}

bool PosixHost::held_file_named(struct stat* open_file) {
    struct stat named;
    if (held_.get() < 0 || fstat(held_.get(), open_file) != 0 ||
        lstat(held_path_.c_str(), &named) != 0)
        return false;
    return open_file->st_dev == named.st_dev && open_file->st_ino == named.st_ino;
}

namespace {

bool later(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// A file's times come from the coarse clock: a second write within the tick of the first
// leaves them as they were. Waiting (a tick at most, right after a write of the updater's
// own) until that tick is past makes every later write move them.
void wait_past(const timespec& changed) {
    for (int waited_ms = 0; waited_ms < 50; ++waited_ms) {
        timespec now;
        if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 || later(now, changed)) return;
        const timespec one_ms = {0, 1000000};
        nanosleep(&one_ms, nullptr);
    }
}

}  // namespace

Text PosixHost::held_file_sha256() {
    struct stat open_file;
    held_stat_ = {};
    if (!held_file_named(&open_file) || !S_ISREG(open_file.st_mode)) return Text();
    wait_past(open_file.st_ctim);
    // Taken before the read, so that a write during it shows as a change afterwards.
    if (fstat(held_.get(), &open_file) != 0) return Text();
    held_stat_ = open_file;
    return sha256_of_file(held_.get());
}

bool PosixHost::write_held_file(const Text& path, const Bytes& data, unsigned attributes,
                                bool durable) {
    release_held_file();
    const Text posix = to_posix_path(path);
    if (posix.empty()) return false;
    const mode_t mode = (attributes & kAttributeReadOnly) ? 0555 : 0755;
    held_.reset(open_own_file(posix.c_str(), O_RDWR, mode, true));
    if (held_.get() < 0) return false;
    held_path_ = posix;
    struct stat written;
    if (!write_all(held_.get(), data.data(), data.size()) ||
        (durable && (fsync(held_.get()) != 0 || !sync_folder(parent_folder(posix)))) ||
        !held_file_named(&written)) {
        release_held_file();
        return false;
    }
    // As after a digest: from here on any write moves the times that held_file_unchanged compares.
    wait_past(written.st_ctim);
    if (fstat(held_.get(), &held_stat_) != 0) {
        release_held_file();
        return false;
    }
    return true;
}

bool PosixHost::held_file_unchanged() {
    struct stat now;
    if (held_stat_.st_ino == 0 || !held_file_named(&now)) return false;
    const auto same_time = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return now.st_ino == held_stat_.st_ino && now.st_size == held_stat_.st_size &&
           same_time(now.st_ctim, held_stat_.st_ctim) && same_time(now.st_mtim, held_stat_.st_mtim);
}

void PosixHost::release_held_file() {
    held_.reset();
    held_path_.clear();
    held_stat_ = {};
}

bool PosixHost::same_folder(const Text& a, const Text& b) {
    struct stat sa, sb;
    const Text pa = to_posix_path(a), pb = to_posix_path(b);
    if (pa.empty() || pb.empty() || stat(pa.c_str(), &sa) != 0 || stat(pb.c_str(), &sb) != 0)
        return false;
    return S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// flock is released by the kernel however the process ends, so a killed updater never
// leaves the target locked; the descriptor is not inherited by the programs it starts.
UpdateLock PosixHost::take_update_lock(const Text& staging_dir, const Text& key) {
    if (lock_.get() >= 0) return UpdateLock::taken;
    const Text path = to_posix_path(staging_dir + key + ".lock");
    Fd fd(open_own_file(path.c_str(), O_RDWR, 0600, false));
    if (fd.get() < 0) return UpdateLock::failed;
    int rc;
    do rc = flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno == EWOULDBLOCK ? UpdateLock::held_elsewhere : UpdateLock::failed;
    lock_.reset(fd.release());
    return UpdateLock::taken;
}

bool PosixHost::is_lead_byte(unsigned char) { return false; }

bool PosixHost::folds_letter_case() { return false; }

Text PosixHost::from_utf8(const Text& text) { return text; }

}  // namespace tsj
