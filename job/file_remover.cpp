#include "job/file_remover.h"

namespace tsj {

namespace {

constexpr int kDeleteAttempts = 100;

bool ends_with_exe(const Text& name) {
    constexpr std::string_view kExe = ".exe";
    return name.size() >= kExe.size() &&
           name.compare(name.size() - kExe.size(), kExe.size(), kExe) == 0;
}

}  // namespace

// GBK on Windows; on Linux no byte opens a pair, since a UTF-8 character never holds 0x5C
// and reading its bytes in pairs would hide the backslash after an odd number of them.
Text file_name_of(Host& host, const Text& path) {
    std::size_t after_last = Text::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (host.is_lead_byte(c)) {
            ++i;  // the trail byte, whatever its value
        } else if (c == '\\') {
            after_last = i + 1;
        }
    }
    if (after_last == Text::npos || after_last >= path.size()) return Text();
    return path.substr(after_last);
}

int end_processes_of(Host& host, const Text& path, int count) {
    int ended = 0;
    for (int pass = 0; pass < count; ++pass) {
        if (host.terminate_process(path)) ++ended;
        host.process_events();
    }
    return ended;
}

bool delete_own_file(Host& host, const Text& path) {
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        if (host.delete_file(path) || !host.file_exists(path)) return true;
        host.process_events();
    }
    // The file is the updater's own, so a late delete can reach nothing the user needs.
    host.start_delete_process(path);
    return false;
}

void remove_file(Host& host, const Text& path, bool end_processes, int count) {
    if (!path.empty() && host.file_exists(path)) {
        if (end_processes && ends_with_exe(file_name_of(host, path)))
            end_processes_of(host, path, count);
        bool deleted = false;
        for (int attempt = 0; attempt < kDeleteAttempts && !deleted; ++attempt) {
            deleted = host.delete_file(path);
            if (!deleted) host.process_events();
        }
        // The interpreter gets the path as data, never inside its command text, so a
        // name holding %, ^, & or blanks deletes exactly that file.
        if (!deleted) host.start_delete_process(path);
    }
    host.process_events();
}

void remove_files(Host& host, const PathList& list, bool end_processes, int count) {
    for (const Text& path : list) remove_file(host, path, end_processes, count);
}

}  // namespace tsj
