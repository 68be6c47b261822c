#include "fuzz/property.h"

#include <cstdio>
#include <cstdlib>

#include "host/posix/path_mapping_posix.h"

namespace tsj {

namespace {

bool same_letters(const Text& text, const char* lower) {
    std::size_t i = 0;
    for (; lower[i]; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return i == text.size();
}

// Printable, with the bytes that are not shown as hex escapes.
Text shown(const Text& text) {
    static const char kDigits[] = "0123456789abcdef";
    Text out;
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kDigits[b >> 4];
            out += kDigits[b & 0xF];
        }
    }
    return out;
}

}  // namespace

void property_failed(const char* what, const Text& detail) {
    std::fprintf(stderr, "property broken: %s: \"%s\"\n", what, shown(detail).c_str());
    std::abort();
}

bool windows_opens_device(const Text& leaf) {
    Text base = leaf.substr(0, leaf.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (const char* device : {"con", "prn", "aux", "nul"})
        if (same_letters(base, device)) return true;
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
        return same_letters(base.substr(0, 3), "com") || same_letters(base.substr(0, 3), "lpt");
    return false;
}

void require_file_in(const Text& path, const Text& folder) {
    const Text prefix = !folder.empty() && folder.back() == '\\' ? folder : folder + "\\";
    if (path.compare(0, prefix.size(), prefix) != 0) property_failed("path outside its folder", path);
    const Text leaf = path.substr(prefix.size());
    if (leaf.empty() || leaf == "." || leaf == "..") property_failed("path names its folder", path);
    for (const char c : leaf) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || Text("\\/:*?\"<>|").find(c) != Text::npos)
            property_failed("last component is no plain name", path);
    }
    if (windows_opens_device(leaf)) property_failed("last component is a device on Windows", path);

    Text posix_folder = to_posix_path(prefix.substr(0, prefix.size() - 1));
    while (!posix_folder.empty() && posix_folder.back() == '/') posix_folder.pop_back();
    if (to_posix_path(path) != posix_folder + "/" + leaf)
        property_failed("the POSIX host maps the path outside its folder", path);
}

Text up_to_zero(const Text& text) { return text.substr(0, text.find('\0')); }

}  // namespace tsj
