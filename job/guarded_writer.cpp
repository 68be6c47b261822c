/*
 * Settles the full path, lets an existing file end the call early if asked, and only then ends
 * processes, removes the old file and retries the write.
 */
#include "job/guarded_writer.h"

#include "job/file_remover.h"

namespace tsj {

namespace {

constexpr int kWriteAttempts = 1000;

}  // namespace

bool write_file_guarded(Host& host, Text* folder, const Text& file_name, const Bytes& data,
                        bool skip_if_exists, bool end_processes, std::int32_t count,
                        bool delete_first, bool hidden) {
    // Declared outside the branch because folder may point to it for the rest of the call.
    Text default_folder;
    if (!folder) {
        default_folder = host.run_directory() + "\\";
        folder = &default_folder;
    }
    if (folder->empty() || folder->back() != '\\') *folder += '\\';
    const Text full_path = *folder + file_name;

    // Existence alone counts: the content is not compared with data.
    if (skip_if_exists && host.file_exists(full_path)) return true;
    // Only a process that runs this very file is ended, never one that merely shares its name.
    if (end_processes) end_processes_of(host, full_path, count);
    if (delete_first) {
        end_processes_of(host, full_path, count);
        const PathList own_list{full_path};
        // remove_files runs with its own defaults, so an existing ".exe" gets ten more ending
        // passes whatever count is: with count 3 and both flags set, 3 + 3 + 10 = 16.
        remove_files(host, own_list);
    }
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const bool written =
            host.write_held_file(full_path, data, hidden ? kAttributeHidden : 0, false);
        host.process_events();
        if (written) break;
    }
    return host.file_exists(full_path);
}

}  // namespace tsj
