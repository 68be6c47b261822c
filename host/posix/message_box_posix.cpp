#include "host/posix/message_box_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "host/posix/spawn_posix.h"

namespace tsj {

namespace {

bool write_all(int fd, const Text& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t wrote = write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += std::size_t(wrote);
    }
    return true;
}

bool run_and_wait(const std::vector<Text>& argv) {
    const int pid = spawn_program(argv, false);
    if (pid < 0) return false;
    wait_for_child(pid);
    return true;
}

bool show_with_zenity(const Text& message, const Text& title) {
    const Text zenity = find_in_path("zenity");
    // --no-markup: the message is plain text, and Pango would take '<' and '&' as markup.
    return !zenity.empty() &&
           run_and_wait({zenity, "--info", "--no-markup", "--title=" + title, "--text=" + message});
}

// xmessage reads the message from a file here: as arguments, a message word that looks like
// a toolkit option ("-fg", "-display") would be taken as one.
bool show_with_xmessage(const Text& message, const Text& title) {
    const Text xmessage = find_in_path("xmessage");
    if (xmessage.empty()) return false;
    const char* tmp = std::getenv("TMPDIR");
    Text name = Text(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tolvan_sj-message-XXXXXX";
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write_all(fd, message);
    close(fd);
    const bool shown =
        written && run_and_wait({xmessage, "-center", "-title", title, "-buttons", "OK:0",
                                 "-default", "OK", "-file", name});
    unlink(name.c_str());
    return shown;
}

void wait_for_enter() {
    char c;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') return;
    }
}

}  // namespace

void show_message_and_wait(const Text& windows_message, const Text& title) {
    // The messages end their lines Windows' way; a Linux dialog or terminal shows the CR.
    Text message;
    for (std::size_t i = 0; i < windows_message.size(); ++i)
        if (!(windows_message[i] == '\r' && i + 1 < windows_message.size() && windows_message[i + 1] == '\n'))
            message += windows_message[i];
    const char* display = std::getenv("DISPLAY");
    if (display && display[0]) {
        if (show_with_zenity(message, title) || show_with_xmessage(message, title)) return;
    }
    if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) {
        write_all(STDERR_FILENO, title + "\n" + message + "\n[Enter] ");
        wait_for_enter();
    }
}

}  // namespace tsj
