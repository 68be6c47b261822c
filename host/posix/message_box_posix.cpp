#include "host/posix/message_box_posix.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/posix/fd_posix.h"
#include "host/posix/spawn_posix.h"

namespace tsj {

namespace {

bool write_text(int fd, const Text& data) { return write_all(fd, data.data(), data.size()); }

// Both tools end with 0 when OK is pressed and 1 when the box is closed otherwise, and also
// with 1 when they cannot reach the display. A display whose socket takes a connection
// (display_answers) can still refuse the tool's (seen under load: "cannot open display"),
// and a box taken for shown lets the old program be ended: so what the tool says on its
// standard error decides that case, and such a tool is tried again after a pause. A box
// whose window was destroyed under it (the tool then dies of it) was shown all the same;
// only a tool that could not run (127) or failed at once (255) showed nothing.
constexpr int kDisplayTries = 3;
constexpr useconds_t kDisplayPauseUs = 500000;

bool said_no_display(int fd) {
    char text[4096];
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return false;
    text[got] = '\0';
    // GTK's "cannot open display", Xt's "Can't open display".
    return strcasestr(text, "open display") != nullptr;
}

bool run_and_wait(const std::vector<Text>& argv) {
    const char* tmp = std::getenv("TMPDIR");
    for (int attempt = 1;; ++attempt) {
        Text name = Text(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tolvan_sj-box-XXXXXX";
        Fd errors(mkostemp(&name[0], O_CLOEXEC));
        if (errors.get() >= 0) unlink(name.c_str());
        const int pid = spawn_program(argv, false, errors.get());
        if (pid < 0) return false;
        const int status = wait_for_child(pid);
        if (status == 127 || status == 255) return false;
        if (status == 0 || errors.get() < 0 || !said_no_display(errors.get())) return true;
        if (attempt == kDisplayTries) return false;
        usleep(kDisplayPauseUs);
    }
}

// For a local display (":N" or ":N.S"), whether its X server's socket takes a connection;
// another form of DISPLAY is left for the tool to try.
bool display_answers(const char* display) {
    if (display[0] != ':') return true;
    const Text number(display + 1, std::strcspn(display + 1, "."));
    if (number.empty()) return false;
    const Text path = "/tmp/.X11-unix/X" + number;
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Linux X servers also listen on the abstract name "\0/tmp/.X11-unix/XN".
    bool ok = connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!ok) {
        sockaddr_un abstract = {};
        abstract.sun_family = AF_UNIX;
        std::memcpy(abstract.sun_path + 1, path.c_str(), path.size());
        ok = connect(fd.get(), reinterpret_cast<sockaddr*>(&abstract),
                     socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0;
    }
    return ok;
}

bool show_with_zenity(const Text& message, const Text& title) {
    const Text zenity = find_system_program("zenity");
    // --no-markup: the message is plain text, and Pango would take '<' and '&' as markup.
    return !zenity.empty() &&
           run_and_wait({zenity, "--info", "--no-markup", "--title=" + title, "--text=" + message});
}

// xmessage reads the message from a file here: as arguments, a message word that looks like
// a toolkit option ("-fg", "-display") would be taken as one.
bool show_with_xmessage(const Text& message, const Text& title) {
    const Text xmessage = find_system_program("xmessage");
    if (xmessage.empty()) return false;
    const char* tmp = std::getenv("TMPDIR");
    Text name = Text(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tolvan_sj-message-XXXXXX";
    Fd fd(mkostemp(&name[0], O_CLOEXEC));
    if (fd.get() < 0) return false;
    const bool written = write_text(fd.get(), message);
    fd.reset();
    const bool shown = written && run_and_wait({xmessage, "-center", "-title", title, "-buttons",
                                                "OK:0", "-default", "OK", "-file", name});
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

bool show_message_and_wait(const Text& windows_message, const Text& title) {
    // The messages end their lines Windows' way; a Linux dialog or terminal shows the CR.
    Text message;
    for (std::size_t i = 0; i < windows_message.size(); ++i)
        if (!(windows_message[i] == '\r' && i + 1 < windows_message.size() &&
              windows_message[i + 1] == '\n'))
            message += windows_message[i];
    const char* display = std::getenv("DISPLAY");
    if (display && display[0] && display_answers(display)) {
        if (show_with_zenity(message, title) || show_with_xmessage(message, title)) return true;
    }
    if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) {
        write_text(STDERR_FILENO, title + "\n" + message + "\n[Enter] ");
        wait_for_enter();
        return true;
    }
    return false;
}

}  // namespace tsj
