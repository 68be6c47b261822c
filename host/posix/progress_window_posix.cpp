// The POSIX host's progress window: zenity --progress, fed on its standard input. Its Cancel
// (and its close button) end it with 1, which is how the fetch hears of a cancel; with no
// zenity, or no display that answers, nothing is shown.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/decimal.h"
#include "host/http_transfer.h"
#include "host/posix/fd_posix.h"
#include "host/posix/host_posix.h"
#include "host/posix/message_box_posix.h"
#include "host/posix/spawn_posix.h"

namespace tsj {

namespace {

class ZenityProgress : public ProgressWindow {
public:
    ~ZenityProgress() override {
        input_.reset();
        // zenity keeps its window up after the end of its input; it is ours to end.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait_for_child(pid_);
        }
    }

    bool open(const Text& title, const Text& cancel) override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !display[0] || !display_answers(display)) return false;
        const Text zenity = find_system_program("zenity");
        if (zenity.empty()) return false;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        Fd read_end(ends[0]);
        input_.reset(ends[1]);
        // A zenity that stops reading must never hold the fetch: a line it cannot take now is
        // dropped, and the next one says more anyway.
        fcntl(input_.get(), F_SETFL, O_NONBLOCK);
        errors_ = box_scratch_file();
        pid_ = spawn_program({zenity, "--progress", "--title=" + title, "--cancel-label=" + cancel,
                              "--text=", "--percentage=0", "--width=360"},
                             false, errors_.get(), -1, read_end.get());
        return pid_ > 0;
    }

    bool show(const Text& text, int percent) override {
        if (pid_ <= 0) return true;
        int status = 0;
        pid_t rc;
        do rc = waitpid(pid_, &status, WNOHANG);
        while (rc < 0 && errno == EINTR);
        if (rc == pid_) {
            pid_ = -1;
            // 1 is Cancel or the close button; a zenity that could not reach the display ends
            // with 1 too, and its words say so: that one only shows nothing.
            return !(WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
                     !said_no_display(errors_.get()));
        }
        Text lines = "# " + text + "\n";
        if (percent >= 0) lines += decimal(static_cast<std::uint64_t>(percent)) + "\n";
        write_without_sigpipe(lines);
        return true;
    }

private:
    // A zenity that ended between the look and the write must not end the updater with
    // SIGPIPE: the signal is held for the write and taken back if it came.
    void write_without_sigpipe(const Text& lines) {
        sigset_t pipe_signal, before;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
        if (!write_all(input_.get(), lines.data(), lines.size())) {
            const timespec none = {0, 0};
            while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    int pid_ = -1;
    Fd input_, errors_;
};

}  // namespace

void PosixHost::show_fetch_progress(const Text& title, const Text& cancel) {
    fetch_progress_setting() = ProgressSetting{title, cancel, make_window<ZenityProgress>};
}

}  // namespace tsj
