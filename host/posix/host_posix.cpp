// The POSIX host's run: where it runs from, its message box, its end and its self-removal.
// The choices behind each operation are stated in host_posix.h; the files, the processes and
// the fetch have files of their own.
#include "host/posix/host_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "host/posix/message_box_posix.h"
#include "host/posix/path_mapping_posix.h"

namespace tsj {

namespace {

Text executable_path() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || std::size_t(length) >= sizeof buffer) return Text();
    return Text(buffer, std::size_t(length));
}

}  // namespace

PosixHost::PosixHost() {
    const Text exe = executable_path();
    const std::size_t slash = exe.rfind('/');
    run_directory_ = slash == Text::npos ? Text() : exe.substr(0, slash);
    keep_verbatim(run_directory_);
    // A failed chdir is left unreported, as a failed SetCurrentDirectoryA is on Windows:
    // the job logic joins its names to run_directory and does not rely on relative texts.
    if (chdir(run_directory_.empty() ? "/" : run_directory_.c_str()) != 0) return;
}

Text PosixHost::run_directory() { return run_directory_; }

BoxAnswer PosixHost::message_box(const Text& message, const Text& title) {
    reap_children();
    return show_message_and_wait(message, title) ? BoxAnswer::ok : BoxAnswer::not_shown;
}

// Linux texts are UTF-8 already.
Text PosixHost::narrow_to_utf8(const Text& text) { return text; }

// LC_ALL overrides the rest, and LC_MESSAGES names the language of messages: the order
// setlocale weighs them in.
bool PosixHost::user_language_is_chinese() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && value[0])
            return value[0] == 'z' && value[1] == 'h' &&
                   (value[2] == '_' || value[2] == '\0' || value[2] == '.' || value[2] == '@');
    }
    return false;
}

void PosixHost::process_events() {}

void PosixHost::register_cleanup(void (*cleanup)()) { cleanup_ = cleanup; }

void PosixHost::run_hidden_window(void (*on_create)(Host&)) {
    if (on_create) on_create(*this);
}

void PosixHost::start_self_removal() {
    const Text exe = executable_path();
    struct stat running, named;
    // stat of the magic link reaches the running file even when its path now names another.
    if (exe.empty() || stat("/proc/self/exe", &running) != 0 || lstat(exe.c_str(), &named) != 0)
        return;
    if (running.st_dev == named.st_dev && running.st_ino == named.st_ino) unlink(exe.c_str());
}

void PosixHost::exit_program(int code) {
    if (cleanup_ && !cleaned_up_) {
        cleaned_up_ = true;
        cleanup_();
    }
    std::exit(code);
}

}  // namespace tsj
