// Small holders for POSIX descriptors, shared by the POSIX host's files.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstddef>

#include "host/host.h"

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

// Closes a directory stream when it goes out of scope.
class Dir {
public:
    explicit Dir(DIR* dir) : dir_(dir) {}
    ~Dir() {
        if (dir_) closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// Writes all of data, through short writes and interruptions.
bool write_all(int fd, const char* data, std::size_t size);

// The whole content of the file at path; false when it cannot be opened or read.
bool read_whole_file(const char* path, Bytes& out);

// The whole content of the regular file at path when it holds at most limit bytes; false for
// anything else (a folder, a device, a pipe, a link to one) without reading it, or when it
// grows past limit while it is read.
bool read_regular_file(const char* path, std::size_t limit, Bytes& out);

}  // namespace tsj
