#include "fuzz/sandbox_host.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/path_mapping_posix.h"

namespace tsj {

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void write_all(const Text& path, const Bytes& data) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) abort();
    const bool written = fwrite(data.data(), 1, data.size(), file) == data.size();
    // Closing comes first, so the file is closed even after a short write, and buffered bytes that
    // fail to flush count too.
    if (fclose(file) != 0 || !written) abort();
}

}  // namespace

SandboxHost::SandboxHost() {
    const char* tmp = getenv("TMPDIR");
    Text pattern = Text(tmp && *tmp ? tmp : "/tmp") + "/tsj-fuzz-XXXXXX";
    // mkdtemp replaces the six X characters in place, hence the writable buffer.
    if (!mkdtemp(&pattern[0])) abort();
    root_ = pattern;
    app_folder_ = root_ + "/app";
    data_folder_ = root_ + "/data";
    if (mkdir(app_folder_.c_str(), 0700) != 0 || mkdir(data_folder_.c_str(), 0700) != 0) abort();
}

// FTW_DEPTH visits contents before their folder, which remove() needs empty; FTW_PHYS keeps
// symbolic links from being followed outside the root.
SandboxHost::~SandboxHost() { nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

Text SandboxHost::special_folder(int index) {
    return index == kAppDataFolder ? with_trailing_backslash(data_folder_) : Text();
}

void SandboxHost::shell_execute(const Text& target) { shell_calls.push_back(target); }

BoxAnswer SandboxHost::message_box(const Text&, const Text&) {
    ++message_boxes;
    return BoxAnswer::ok;
}

void SandboxHost::write_job(const Bytes& content) {
    write_all(to_posix_path(job_file_path()), content);
}

void SandboxHost::remove_job() { unlink(to_posix_path(job_file_path()).c_str()); }

void SandboxHost::clear() {
    shell_calls.clear();
    message_boxes = 0;
    events = 0;
}

SandboxHost& sandbox_host() {
    static SandboxHost host;
    return host;
}

}  // namespace tsj
