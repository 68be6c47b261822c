// Small pieces shared by the Win32 host's files: the kernel handle holder's close (the holder
// itself is in host_win32.h, which holds some), whole writes and file identities.
#pragma once

#include <windows.h>

#include "host/win32/host_win32.h"

namespace tsj {

inline bool KernelHandleTraits::close(void* handle) { return CloseHandle(handle) != FALSE; }

// WriteFile of all of data, through short writes, in pieces: Wine hands one WriteFile to one
// write(2), and one write of a whole build is several times slower than the same bytes in
// pieces that stay in the cache.
inline bool write_all(HANDLE file, const Bytes& data) {
    constexpr std::size_t kWritePiece = 1u << 20;
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        const std::size_t rest = data.size() - done;
        if (!WriteFile(file, data.data() + done,
                       static_cast<DWORD>(rest < kWritePiece ? rest : kWritePiece), &wrote,
                       nullptr) ||
            wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

// Creates path anew, open for reading and writing with sharing share (0: none) and the
// attributes given (0: none), and writes all of data, flushed to the disk with durable. With
// kept, the open handle goes there; without, the file is closed. True only when all of it
// succeeded (nothing is kept otherwise). One home for the host's three writes of whole files.
// In replace_win32.cpp.
bool written_file(const Text& path, const Bytes& data, DWORD share, DWORD attributes, bool durable,
                  Handle* kept);

// What names one file or folder whatever path leads to it: a link, another spelling, a short
// name or a second drive letter for the same volume all give the same identity.
struct FileIdentity {
    DWORD volume, index_high, index_low;
    bool operator==(const FileIdentity& o) const {
        return volume == o.volume && index_high == o.index_high && index_low == o.index_low;
    }
};

// False when path cannot be opened, or is a folder where a file is wanted (or the reverse).
bool file_identity(const Text& path, bool folder, FileIdentity* identity);

}  // namespace tsj
