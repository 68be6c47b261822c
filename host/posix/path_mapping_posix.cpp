#include "host/posix/path_mapping_posix.h"

namespace tsj {

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

Text to_posix_path(const Text& windows_style) {
    Text path = windows_style;
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
        // "C:x" is drive-relative on Windows; with no drives here it is read from the root
        // like "C:\x", so that no drive text ever lands in the current directory.
        path = (path.size() > 2 && path[2] == '/') ? path.substr(2) : "/" + path.substr(2);
    }
    return path;
}

Text with_trailing_backslash(const Text& posix_folder) {
    std::size_t end = posix_folder.size();
    while (end > 0 && posix_folder[end - 1] == '/') --end;
    return posix_folder.substr(0, end) + '\\';
}

}  // namespace tsj
