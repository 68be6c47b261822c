// Small holders for POSIX descriptors, shared by the POSIX host's files.
#pragma once

#include <unistd.h>

#include <cstddef>

namespace tsj {

// Closes a file descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now, for callers that must know whether closing succeeded.
    bool close_checked() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

// Writes all of data, through short writes and interruptions.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace tsj
