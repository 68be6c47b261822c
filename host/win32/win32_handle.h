// Small pieces shared by the Win32 host's files: the kernel handle holder's close (the holder
// itself is in host_win32.h, which holds some), whole writes and file identities.
#pragma once

#include <windows.h>

#include "host/win32/host_win32.h"

namespace tsj {

inline bool KernelHandleTraits::close(void* handle) { return CloseHandle(handle) != FALSE; }

// WriteFile of all of data, through short writes.
inline bool write_all(HANDLE file, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        if (!WriteFile(file, data.data() + done, static_cast<DWORD>(data.size() - done), &wrote, nullptr) ||
            wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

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
