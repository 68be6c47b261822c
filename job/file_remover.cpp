#include "job/file_remover.h"

namespace tsj {

namespace {

PathList* g_removal_list = nullptr;

constexpr int kDeleteAttempts = 100;

bool ends_with_exe(const Text& name) {
    static const Text kExe = ".exe";
    return name.size() >= kExe.size() && name.compare(name.size() - kExe.size(), kExe.size(), kExe) == 0;
}

}  // namespace

void removal_list_create() { g_removal_list = new PathList(); }

void removal_list_free() {
    delete g_removal_list;
    g_removal_list = nullptr;
}

PathList& removal_list() {
    if (!g_removal_list) removal_list_create();
    return *g_removal_list;
}

PathList& removal_list_set(const Text& path) {
    PathList& list = removal_list();
    list.clear();
    list.push_back(path);
    return list;
}

Text file_name_of(const Text& path) {
    std::size_t after_last = Text::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c >= 0x80) {
            ++i;  // the trail byte, whatever its value
        } else if (c == '\\') {
            after_last = i + 1;
        }
    }
    if (after_last == Text::npos || after_last >= path.size()) return Text();
    return path.substr(after_last);
}

void remove_files(Host& host, const PathList& list, bool end_processes, int count) {
    const std::size_t entries = list.size();
    if (entries == 0) return;
    for (std::size_t e = 0; e < entries; ++e) {
        const Text path = list[e];
        if (!path.empty() && host.file_exists(path)) {
            const Text name = file_name_of(path);
            if (end_processes && ends_with_exe(name)) {
                for (int pass = 0; pass < count; ++pass) {
                    host.terminate_process(name);
                    host.process_events();
                }
            }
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
}

}  // namespace tsj
