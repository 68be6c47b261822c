// The application that the end-to-end runs update: one source, built as two versions. Started
// without arguments, as the updater starts it, it leaves a line in sample_app.log beside its
// executable and then idles until it is ended; "--version" prints which build it is.
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef SAMPLE_VERSION
#error "SAMPLE_VERSION must be defined (1 or 2)"
#endif
#define SAMPLE_TEXT2(n) #n
#define SAMPLE_TEXT(n) SAMPLE_TEXT2(n)
#define SAMPLE_VERSION_TEXT "v" SAMPLE_TEXT(SAMPLE_VERSION)

namespace {

// A run that nobody ends stops by itself after this long, so no test leaves it lingering.
constexpr unsigned kLifetimeSeconds = 120;

#ifdef _WIN32

void print(const std::string& text) {
    // A GUI-subsystem program has no console; its output reaches a caller that redirected it.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out != NULL && out != INVALID_HANDLE_VALUE)
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, NULL);
}

std::string own_folder() {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string text(path, length);
    std::size_t cut = text.find_last_of('\\');
    return cut == std::string::npos ? std::string(".") : text.substr(0, cut);
}

void append_line(const std::string& file, const std::string& line) {
    // FILE_APPEND_DATA alone makes each write land at the end, even with a second instance
    // appending at the same time; the sharing lets a test read the log while this runs.
    HANDLE handle = CreateFileA(file.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, NULL);
    CloseHandle(handle);
}

unsigned long own_pid() { return GetCurrentProcessId(); }

void idle() {
    // Waiting in a message queue, as a real GUI program does, lets the updater's
    // WaitForInputIdle return at once instead of running into its timeout.
    MSG message;
    PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE);
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kLifetimeSeconds * 1000) return;
        MsgWaitForMultipleObjects(0, NULL, FALSE, kLifetimeSeconds * 1000 - elapsed, QS_ALLINPUT);
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

#else

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string own_folder() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string text(path, static_cast<std::size_t>(length));
    std::size_t cut = text.find_last_of('/');
    return cut == 0 ? std::string("/") : text.substr(0, cut);
}

void append_line(const std::string& file, const std::string& line) {
    // One write to an O_APPEND file, so lines of two instances never interleave.
    std::FILE* handle = std::fopen(file.c_str(), "ab");
    if (handle == nullptr) return;
    std::setvbuf(handle, nullptr, _IOFBF, line.size() + 1);
    std::fwrite(line.data(), 1, line.size(), handle);
    std::fclose(handle);
}

unsigned long own_pid() { return static_cast<unsigned long>(getpid()); }

void idle() {
    unsigned left = kLifetimeSeconds;
    while (left > 0) left = sleep(left);
}

#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        print(SAMPLE_VERSION_TEXT "\n");
        return 0;
    }
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    append_line(own_folder() + separator + "sample_app.log",
                "started " SAMPLE_VERSION_TEXT " pid " + std::to_string(own_pid()) + "\n");
    idle();
    return 0;
}
