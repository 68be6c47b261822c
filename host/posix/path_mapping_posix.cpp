#include "host/posix/path_mapping_posix.h"

#include <vector>

namespace tsj {

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::vector<Text>& verbatim_folders() {
    static std::vector<Text> folders;
    return folders;
}

// The longest folder given out that starts windows_style, up to a separator or the end.
std::size_t verbatim_prefix(const Text& windows_style) {
    std::size_t longest = 0;
    for (const Text& folder : verbatim_folders()) {
        const std::size_t n = folder.size();
        if (n > longest && windows_style.compare(0, n, folder) == 0 &&
            (windows_style.size() == n || windows_style[n] == '\\' || windows_style[n] == '/'))
            longest = n;
    }
    return longest;
}

}  // namespace

void keep_verbatim(const Text& posix_folder) {
    if (posix_folder.find('\\') == Text::npos) return;
    for (const Text& known : verbatim_folders())
        if (known == posix_folder) return;
    verbatim_folders().push_back(posix_folder);
}

Text to_posix_path(const Text& windows_style) {
    const std::size_t kept = verbatim_prefix(windows_style);
    Text path = windows_style;
    for (std::size_t i = kept; i < path.size(); ++i)
        if (path[i] == '\\') path[i] = '/';
    if (kept > 0) return path;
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
