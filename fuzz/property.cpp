/*
 * Reports a broken property and stops the run, and holds the path, name and address checks that
 * fuzz targets share. A failed check ends in property_failed, which aborts, so the lines after it
 * can rely on what was checked. Paths are judged twice: as Windows text, then through the POSIX
 * host's mapping.
 */
#include "fuzz/property.h"

#include <cstdio>
#include <cstdlib>

#include "host/posix/path_mapping_posix.h"

namespace tsj {

namespace {

// Printable, with the bytes that are not shown as hex escapes.
Text shown(const Text& text) {
    Text out;
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        // A backslash is escaped too, so that a literal "\x41" in the input can't pass for an
        // escaped byte.
        out += b >= 0x20 && b < 0x7F && b != '\\' ? Text(1, c) : "\\x" + lower_hex(&b, 1);
    }
    return out;
}

}  // namespace

void property_failed(const char* what, const Text& detail) {
    std::fprintf(stderr, "property broken: %s: \"%s\"\n", what, shown(detail).c_str());
    std::abort();
}

bool windows_opens_device(const Text& leaf) {
    // Only the part before the first dot counts, less its trailing spaces: "NUL .txt" comes down
    // to "nul".
    Text base = ascii_lower(leaf.substr(0, leaf.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (const char* device : {"con", "prn", "aux", "nul"})
        if (base == device) return true;
    return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

void require_file_in(const Text& path, const Text& folder) {
    // The closing backslash keeps "C:\app2\x" from counting as inside "C:\app".
    const Text prefix = !folder.empty() && folder.back() == '\\' ? folder : folder + "\\";
    if (path.compare(0, prefix.size(), prefix) != 0)
        property_failed("path outside its folder", path);
    const Text leaf = path.substr(prefix.size());
    if (leaf.empty() || leaf == "." || leaf == "..") property_failed("path names its folder", path);
    for (const char c : leaf) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || Text("\\/:*?\"<>|").find(c) != Text::npos)
            property_failed("last component is no plain name", path);
    }
    if (windows_opens_device(leaf)) property_failed("last component is a device on Windows", path);

    // A root folder "/" becomes empty here, so that the join below still has a single slash.
    Text posix_folder = to_posix_path(prefix.substr(0, prefix.size() - 1));
    while (!posix_folder.empty() && posix_folder.back() == '/') posix_folder.pop_back();
    if (to_posix_path(path) != posix_folder + "/" + leaf)
        property_failed("the POSIX host maps the path outside its folder", path);
}

// Without a zero byte, find gives npos and substr keeps the whole text.
Text up_to_zero(const Text& text) { return text.substr(0, text.find('\0')); }

bool is_http_address(const Text& text) {
    const Text head = ascii_lower(text.substr(0, 8));
    return (head.compare(0, 7, "http://") == 0 && text.size() > 7) ||
           (head == "https://" && text.size() > 8);
}

}  // namespace tsj
