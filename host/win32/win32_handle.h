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

// A file made anew beside path (path, ".tsj" and eight letters), open with access, sharing
// share and the attributes given; its name in *made. A file or a link that stands at a name
// already is never opened: CREATE_NEW refuses it, and the next name is tried.
Handle fresh_file_beside(const Text& path, DWORD access, DWORD share, DWORD attributes, Text* made);

// delete_file's delete of path alone (host_win32.h says how), and the removal of the fresh
// files beside path that a write or a delete of it cut short by a kill left. In
// replace_win32.cpp.
bool delete_through_own_file(const Text& path);
void delete_cut_writes(const Text& path);

// Writes all of data into a file made anew beside path (flushed to the disk with durable),
// then moves it over path while it is open, so that a link that stood at path is replaced,
// never written through: Wine follows a Unix symbolic link with every way of opening it, even
// to a missing path, so no check of the file at path could tell. The handle is open with
// sharing share and FILE_SHARE_DELETE (which the move needs), and the attributes given (0:
// none). With kept, it goes there; without, the file is closed. True only when all of it
// succeeded (nothing is kept, nothing made is left otherwise). One home for the host's writes
// of whole files. In replace_win32.cpp.
bool written_file(const Text& path, const Bytes& data, DWORD share, DWORD attributes, bool durable,
                  Handle* kept, FileIdentity* kept_identity = nullptr);

// False when path cannot be opened, or is a folder where a file is wanted (or the reverse).
bool file_identity(const Text& path, bool folder, FileIdentity* identity);
// The identity of the open file; false when the system cannot tell it.
bool handle_identity(HANDLE file, FileIdentity* identity);

}  // namespace tsj
