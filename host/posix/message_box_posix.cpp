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

bool said_no_display(int fd) {
    char text[4096];
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return false;
    text[got] = '\0';
    // GTK's "cannot open display", Xt's "Can't open display".
    return strcasestr(text, "open display") != nullptr;
}

Fd box_scratch_file() {
    const char* tmp = std::getenv("TMPDIR");
    Text name = Text(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tolvan_sj-box-XXXXXX";
    Fd fd(mkostemp(&name[0], O_CLOEXEC));
    if (fd.get() >= 0) unlink(name.c_str());
    return fd;
}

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

// The tool's exit status once it showed its box (1 for one whose box was destroyed under
// it), or -1 when it showed none. What it prints goes to output_fd when that is 0 or more.
int run_and_wait(const std::vector<Text>& argv, int output_fd = -1) {
    for (int attempt = 1;; ++attempt) {
        const Fd errors = box_scratch_file();
        const int pid = spawn_program(argv, false, errors.get(), output_fd);
        if (pid < 0) return -1;
        const int status = wait_for_child(pid);
        if (status == 127 || status == 255) return -1;
        if (status == 0 || errors.get() < 0 || !said_no_display(errors.get()))
            return status < 0 ? 1 : status;
        if (attempt == kDisplayTries) return -1;
        usleep(kDisplayPauseUs);
    }
}

bool asks(const Choices& choices) { return !choices.later.empty(); }

// zenity ends with 0 for its OK button, with 1 for Cancel, Escape and the close button, and
// prints an extra button's label before it ends with 1.
Answer show_with_zenity(const Text& message, const Text& title, const Choices& choices) {
    const Text zenity = find_system_program("zenity");
    if (zenity.empty()) return Answer::not_shown;
    // --no-markup: the message is plain text, and Pango would take '<' and '&' as markup.
    std::vector<Text> argv = {zenity, asks(choices) ? "--question" : "--info", "--no-markup",
                              "--title=" + title, "--text=" + message};
    if (asks(choices)) {
        argv.push_back("--ok-label=" + choices.ok);
        argv.push_back("--cancel-label=" + choices.later);
        if (!choices.skip.empty()) argv.push_back("--extra-button=" + choices.skip);
    }
    const Fd printed = box_scratch_file();
    const int status = run_and_wait(argv, printed.get());
    if (status < 0) return Answer::not_shown;
    if (status == 0 || !asks(choices)) return Answer::ok;
    char text[256];
    const ssize_t got = printed.get() < 0 ? -1 : pread(printed.get(), text, sizeof text, 0);
    return !choices.skip.empty() && got >= ssize_t(choices.skip.size()) &&
                   std::memcmp(text, choices.skip.data(), choices.skip.size()) == 0
               ? Answer::skip
               : Answer::later;
}

// xmessage reads the message from a file here: as arguments, a message word that looks like
// a toolkit option ("-fg", "-display") would be taken as one. It ends with the value of the
// button pressed, and with 1 when its window is closed.
Answer show_with_xmessage(const Text& message, const Text& title, const Choices& choices) {
    const Text xmessage = find_system_program("xmessage");
    if (xmessage.empty()) return Answer::not_shown;
    const char* tmp = std::getenv("TMPDIR");
    Text name = Text(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tolvan_sj-message-XXXXXX";
    Fd fd(mkostemp(&name[0], O_CLOEXEC));
    if (fd.get() < 0) return Answer::not_shown;
    const bool written = write_text(fd.get(), message);
    fd.reset();
    const Text ok = asks(choices) ? choices.ok : Text("OK");
    Text buttons = ok + ":0";
    if (asks(choices)) buttons += "," + choices.later + ":1";
    if (asks(choices) && !choices.skip.empty()) buttons += "," + choices.skip + ":2";
    const int status = written ? run_and_wait({xmessage, "-center", "-title", title, "-buttons",
                                               buttons, "-default", ok, "-file", name})
                               : -1;
    unlink(name.c_str());
    if (status < 0) return Answer::not_shown;
    if (status == 0 || !asks(choices)) return Answer::ok;
    return status == 2 && !choices.skip.empty() ? Answer::skip : Answer::later;
}

// The line typed, without its end; false at the end of the input.
bool read_line(Text* line) {
    char c;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (c == '\n') return true;
        *line += c;
    }
}

Answer ask_in_terminal(const Text& message, const Text& title, const Choices& choices) {
    Text prompt = title + "\n" + message + "\n[Enter] ";
    if (asks(choices)) prompt += choices.ok + "  [L] " + choices.later;
    if (asks(choices) && !choices.skip.empty()) prompt += "  [S] " + choices.skip;
    write_text(STDERR_FILENO, prompt + (asks(choices) ? "\n" : ""));
    Text line;
    const bool typed = read_line(&line);
    if (!asks(choices) || (typed && line.empty())) return Answer::ok;
    const bool skip = typed && (line[0] == 's' || line[0] == 'S') && !choices.skip.empty();
    return skip ? Answer::skip : Answer::later;
}

}  // namespace

Answer show_message_and_wait(const Text& windows_message, const Text& title,
                             const Choices& choices) {
    // The messages end their lines Windows' way; a Linux dialog or terminal shows the CR.
    Text message;
    for (std::size_t i = 0; i < windows_message.size(); ++i)
        if (!(windows_message[i] == '\r' && i + 1 < windows_message.size() &&
              windows_message[i + 1] == '\n'))
            message += windows_message[i];
    const char* display = std::getenv("DISPLAY");
    if (display && display[0] && display_answers(display)) {
        Answer answer = show_with_zenity(message, title, choices);
        if (answer == Answer::not_shown) answer = show_with_xmessage(message, title, choices);
        if (answer != Answer::not_shown) return answer;
    }
    if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO))
        return ask_in_terminal(message, title, choices);
    return Answer::not_shown;
}

}  // namespace tsj
