// The POSIX host's run-log operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/posix/fd_posix.h"
#include "host/posix/host_posix.h"
#include "host/posix/path_mapping_posix.h"

namespace tsj {

namespace {

// The file's last limit bytes, from the first whole line among them, through a temporary
// renamed over it: a reader never sees half a log. The temporary is made anew under a name of
// its own (O_EXCL), so a link planted in the staging folder is never written through.
void keep_last(int log, const Text& path, off_t size, unsigned long limit) {
    Text tail(limit, '\0');
    const ssize_t got = pread(log, &tail[0], limit, size - off_t(limit));
    if (got <= 0) return;
    tail.resize(std::size_t(got));
    const std::size_t line = tail.find('\n');
    if (line != Text::npos) tail.erase(0, line + 1);
    Text temp = path + ".cut-XXXXXX";
    Fd out(mkostemp(&temp[0], O_CLOEXEC));
    if (out.get() < 0) return;
    const bool written = write_all(out.get(), tail.data(), tail.size());
    if (out.close() && written) {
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
        const bool escape =
            i + 3 < out.size() && out[i + 1] == 'x' &&
            ((out[i + 2] == '0' || out[i + 2] == '1') || (out[i + 2] == '7' && out[i + 3] == 'f'));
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
    Fd fd(posix.empty() ? -1 : open_own_file(posix.c_str(), O_RDWR | O_APPEND, 0600, false));
    struct stat st;
    if (fd.get() >= 0 && fstat(fd.get(), &st) == 0) {
        // A last line cut short (a full disk, a crash mid-write) would join this one.
        char last = '\n';
        if (st.st_size > 0 && pread(fd.get(), &last, 1, st.st_size - 1) != 1) last = '\n';
        const Text text = (last == '\n' ? Text() : Text("\n")) + with_slashes(line) + "\n";
        write_all(fd.get(), text.data(), text.size());
        if (fstat(fd.get(), &st) == 0 && st.st_size > off_t(limit))
            keep_last(fd.get(), posix, st.st_size, limit);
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
