// Small holders for POSIX descriptors, shared by the POSIX host's files.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

#include "host/host.h"
#include "host/scoped_handle.h"

namespace tsj {

struct FdTraits {
    using Value = int;
    static int invalid() { return -1; }
    static bool valid(int fd) { return fd >= 0; }
    static bool close(int fd) { return ::close(fd) == 0; }
};
using Fd = ScopedHandle<FdTraits>;

struct DirTraits {
    using Value = DIR*;
    static DIR* invalid() { return nullptr; }
    static bool valid(DIR* dir) { return dir != nullptr; }
    static bool close(DIR* dir) { return closedir(dir) == 0; }
};
using Dir = ScopedHandle<DirTraits>;

// Writes all of data, through short writes and interruptions.
bool write_all(int fd, const char* data, std::size_t size);

// Opens path for writing (flags: O_WRONLY or O_RDWR, with O_APPEND where wanted) as a file of
// the updater's own: made anew with mode when missing, never through a symbolic link (so a
// link to a missing path makes nothing there either), and refused, untouched, when what
// stands there is no regular file or has a second name (a hard link would carry the bytes
// into a file elsewhere). With truncate it is emptied after that check, never before. -1,
// with errno set, when refused or not opened.
int open_own_file(const char* path, int flags, mode_t mode, bool truncate);

// The whole content of the file at path; false when it cannot be opened or read.
bool read_whole_file(const char* path, Bytes& out);

// The whole content of the regular file at path when it holds at most limit bytes; false for
// anything else (a folder, a device, a pipe, a link to one) without reading it, or when it
// grows past limit while it is read.
bool read_regular_file(const char* path, std::size_t limit, Bytes& out);

}  // namespace tsj
