// Small holders for POSIX descriptors, shared by the POSIX host's files.
#pragma once

#include <dirent.h>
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

// The whole content of the file at path; false when it cannot be opened or read.
bool read_whole_file(const char* path, Bytes& out);

// The whole content of the regular file at path when it holds at most limit bytes; false for
// anything else (a folder, a device, a pipe, a link to one) without reading it, or when it
// grows past limit while it is read.
bool read_regular_file(const char* path, std::size_t limit, Bytes& out);

}  // namespace tsj
