#include "host/posix/fd_posix.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

namespace tsj {

// One write of a whole build (hundreds of MB) is several times slower than the same bytes in
// pieces that stay in the cache: measured 0.5 to 2.6 s against 0.14 s for 256 MB.
constexpr std::size_t kWritePiece = 256u << 10;

bool write_all(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote =
            write(fd, data + done, size - done < kWritePiece ? size - done : kWritePiece);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += std::size_t(wrote);
    }
    return true;
}

int open_own_file(const char* path, int flags, mode_t mode, bool truncate) {
    Fd fd(open(path, flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, mode));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        errno = EMLINK;
        return -1;
    }
    // Only regular files get here, where O_NONBLOCK means nothing for the writes.
    if (truncate && ftruncate(fd.get(), 0) != 0) return -1;
    return fd.release();
}

bool read_whole_file(const char* path, Bytes& out) {
    Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        out.append(buffer, std::size_t(got));
    }
}

// O_NONBLOCK: opening a pipe or a terminal for reading may otherwise wait for a writer.
bool read_regular_file(const char* path, std::size_t limit, Bytes& out) {
    out.clear();
    Fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        std::uint64_t(st.st_size) > limit)
        return false;
    Bytes content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || content.size() + std::size_t(got) > limit) return false;
        if (got == 0) break;
        content.append(buffer, std::size_t(got));
    }
    out.swap(content);
    return true;
}

}  // namespace tsj
