#include "job/guarded_writer.h"

#include "job/file_remover.h"

namespace tsj {

namespace {

constexpr int kWriteAttempts = 1000;

}  // namespace

bool write_file_guarded(Host& host, const Text& path, const Bytes& data) {
    // Only a process that runs this very file is ended, never one that merely shares its name.
    end_processes_of(host, path, 1);
    remove_file(host, path);
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const bool written = host.write_held_file(path, data, 0, false);
        host.process_events();
        if (written) break;
    }
    return host.file_exists(path);
}

}  // namespace tsj
