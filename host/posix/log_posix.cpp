// The POSIX host's run-log operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/fd_posix.h"
#include "host/posix/host_posix.h"
#include "host/posix/path_mapping_posix.h"

namespace tsj {

namespace {

// The file's last limit bytes, from the first whole line among them, through a temporary
// renamed over it: a reader never sees half a log.
void keep_last(const Text& path, off_t size, unsigned long limit) {
    Fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return;
    Text tail(limit, '\0');
    const ssize_t got = pread(in.get(), &tail[0], limit, size - off_t(limit));
    if (got <= 0) return;
    tail.resize(std::size_t(got));
    const std::size_t line = tail.find('\n');
    if (line != Text::npos) tail.erase(0, line + 1);
    const Text temp = path + ".cut";
    Fd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) return;
    const bool written = write_all(out.get(), tail.data(), tail.size());
    if (out.close_checked() && written) {
        rename(temp.c_str(), path.c_str());
    } else {
        unlink(temp.c_str());
    }
}

// The job logic's paths join their names with backslashes, which the mapping reads as '/':
// the log shows them as the user sees them. Only the run log's own escapes of control bytes
// (\x00 to \x1f, \x7f) keep theirs.
Text with_slashes(const Text& line) {
    Text out = line;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\\') continue;
        const bool escape = i + 3 < out.size() && out[i + 1] == 'x' &&
                            ((out[i + 2] == '0' || out[i + 2] == '1') ||
                             (out[i + 2] == '7' && out[i + 3] == 'f'));
        if (escape) {
            i += 3;
        } else {
            out[i] = '/';
        }
    }
    return out;
}

}  // namespace

void PosixHost::append_log(const Text& path, const Text& line, unsigned long limit) {
    const int saved = errno;
    const Text posix = to_posix_path(path);
    Fd fd(posix.empty() ? -1 : open(posix.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() >= 0) {
        const Text text = with_slashes(line) + "\n";
        write_all(fd.get(), text.data(), text.size());
        struct stat st;
        if (fstat(fd.get(), &st) == 0 && st.st_size > off_t(limit)) keep_last(posix, st.st_size, limit);
    }
    // The log is not one of the run's operations: the cause it records must survive it.
    errno = saved;
}

Text PosixHost::local_time() {
    const time_t now = time(nullptr);
    struct tm local;
    char text[32] = "0000-00-00 00:00:00";
    if (localtime_r(&now, &local)) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

unsigned long PosixHost::last_error() { return static_cast<unsigned long>(errno); }

}  // namespace tsj
