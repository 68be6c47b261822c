// The application that the end-to-end runs update: one source, built as two versions. Started
// without arguments, as the updater starts it, it leaves a line in sample_app.log beside its
// executable and then idles until it is ended; "--version" prints which build it is.
// "--on-close save|ignore" plays a program with unsaved work: it shows a window (on Linux it
// takes SIGTERM), and when asked to close it writes its text to saved.txt beside its
// executable and exits, or refuses and runs on.
// Built with SAMPLE_SHIPS_UPDATER it follows README's shipping recipe: it carries the updater
// (a resource on Windows, its bytes on Linux), and "--update URL SHA256 NAME" writes it out
// with the job and starts it.
// How a build starts, for the runs whose job asks the new build to confirm its start, comes
// from SAMPLE_V<version>_START, so that the old build put back starts as ever: "confirm" tells
// the waiting updater once it has logged its line, "exit3" ends at once with exit code 3,
// "crash" writes through a null pointer; "check" (a build that ships the updater) confirms and
// then starts its own feed check at once, and logs the header's result; anything else starts
// without a word. SAMPLE_HEALTHY_SECONDS gives "--update" jobs that wait for the confirmation.
// Built with SAMPLE_SET it is the program of a build of several files: it first asks the job
// header whether a swap of its files was cut short, and if so writes a feed job (the feed
// named by SAMPLE_FEED_URL), starts the updater and ends, as README says a program must;
// else it loads set_alpha and set_beta beside it, reads data/notes.txt, and logs what each
// holds on its "started" line, as "--version" prints it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "tools/tolvan_sj_job.h"

#ifndef SAMPLE_VERSION
#error "SAMPLE_VERSION must be defined (1 or 2)"
#endif
#define SAMPLE_TEXT2(n) #n
#define SAMPLE_TEXT(n) SAMPLE_TEXT2(n)
#define SAMPLE_VERSION_TEXT "v" SAMPLE_TEXT(SAMPLE_VERSION)

namespace {

// A run that nobody ends stops by itself after this long, so no test leaves it lingering.
constexpr unsigned kLifetimeSeconds = 120;

// What the user typed and did not save; written out when the program is asked to close.
const char kUnsavedText[] = "text the user typed and did not save\n";
std::string g_saved_path;
bool g_saves_on_close = false;

void append_line(const std::string& file, const std::string& line);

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

LRESULT CALLBACK document_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        if (!g_saves_on_close) return 0;
        append_line(g_saved_path, kUnsavedText);
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(window, message, wparam, lparam);
}

void take_close_requests() {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = document_window;
    window_class.hInstance = GetModuleHandleA(NULL);
    window_class.lpszClassName = "sample_app_document";
    RegisterClassA(&window_class);
    CreateWindowExA(0, "sample_app_document", "sample_app document",
                    WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, NULL, NULL,
                    window_class.hInstance, NULL);
}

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

// Only calls that a signal handler may make.
void on_terminate(int) {
    const int fd = open(g_saved_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        ssize_t wrote = write(fd, kUnsavedText, sizeof kUnsavedText - 1);
        (void)wrote;
        close(fd);
    }
    _exit(0);
}

void take_close_requests() { signal(SIGTERM, g_saves_on_close ? on_terminate : SIG_IGN); }

void idle() {
    unsigned left = kLifetimeSeconds;
    while (left > 0) left = sleep(left);
}

#endif

#ifdef SAMPLE_SHIPS_UPDATER

// README's recipe: the updater written out of this program, then the job, then the start.
// Gives the job header's result, so that a test can tell which step failed.
int write_and_start(const tsj_job& job) {
    char folder[4096];
    tsj_job_result result = tsj_own_folder(folder, sizeof folder);
#ifdef _WIN32
    if (result == TSJ_JOB_OK) result = tsj_updater_write_resource(folder, TSJ_UPDATER_RESOURCE);
#else
    if (result == TSJ_JOB_OK)
        result = tsj_updater_write(folder, tsj_updater_bytes, tsj_updater_size);
#endif
    if (result == TSJ_JOB_OK) result = tsj_job_write(folder, &job);
    if (result == TSJ_JOB_OK) result = tsj_job_start(folder);
    return static_cast<int>(result);
}

int update(const char* url, const char* sha256, const char* name) {
    tsj_job job;
    tsj_job_init(&job);
    job.download_url = url;
    job.target_name = name;
    job.display_name = "Sample App";
    job.sha256 = sha256;
    const char* healthy = std::getenv("SAMPLE_HEALTHY_SECONDS");
    job.healthy_seconds = healthy != nullptr ? std::atoi(healthy) : 0;
    return write_and_start(job);
}

// The check at every launch that README suggests for a feed job, made at once on start, as
// the first launch after an update makes it while the updater that started it finishes.
int check_at_launch(const char* name) {
    tsj_job job;
    tsj_job_init(&job);
    job.feed_url = "http://127.0.0.1:9/app.feed";
    job.current_version = SAMPLE_TEXT(SAMPLE_VERSION) ".0";
    job.target_name = name;
    return write_and_start(job);
}

#endif

// The file name of this executable without ".exe": the target name of its job.
std::string own_name() {
#ifdef _WIN32
    char path[MAX_PATH + 1] = {};
    std::string text(path, GetModuleFileNameA(NULL, path, MAX_PATH));
    const std::size_t cut = text.find_last_of('\\');
#else
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    const std::size_t cut = text.find_last_of('/');
#endif
    std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name;
}

#ifdef SAMPLE_SET

// "alpha A beta B data D": what the libraries and the data file beside this program say, "?"
// for one that cannot be loaded or read.
std::string set_versions(const std::string& folder, char separator) {
    std::string text;
    for (const char* library : {"alpha", "beta"}) {
        const std::string path = folder + separator + "set_" + library;
        const char* version = "?";
#ifdef _WIN32
        HMODULE module = LoadLibraryA((path + ".dll").c_str());
        using Version = const char* (*)();
        auto get = module != NULL ? reinterpret_cast<Version>(reinterpret_cast<void (*)()>(
                                        GetProcAddress(module, "set_library_version")))
                                  : nullptr;
#else
        void* module = dlopen((path + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
        auto get = module != nullptr
                       ? reinterpret_cast<const char* (*)()>(dlsym(module, "set_library_version"))
                       : nullptr;
#endif
        if (get != nullptr) version = get();
        text += std::string(text.empty() ? "" : " ") + library + " " + version;
    }
    std::string data = "?";
    if (std::FILE* notes =
            std::fopen((folder + separator + "data" + separator + "notes.txt").c_str(), "rb")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, notes) != nullptr) data = line;
        std::fclose(notes);
        while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
    }
    return text + " data " + data;
}

// README's start of a program of several files: a swap cut short is finished by the updater
// before anything of the set is loaded. Gives whether this program must end at once.
bool hand_over_a_pending_swap(const std::string& folder, const std::string& name,
                              const std::string& log) {
    if (!tsj_job_swap_pending(name.c_str())) return false;
    const char* feed = std::getenv("SAMPLE_FEED_URL");
    tsj_job job;
    tsj_job_init(&job);
    job.feed_url = feed != nullptr ? feed : "";
    job.current_version = SAMPLE_TEXT(SAMPLE_VERSION) ".0";
    job.target_name = name.c_str();
    tsj_job_result result = tsj_job_write(folder.c_str(), &job);
    if (result == TSJ_JOB_OK) result = tsj_job_start(folder.c_str());
    append_line(log, "swap pending, updater started: " + std::string(tsj_job_result_text(result)) +
                         " pid " + std::to_string(own_pid()) + "\n");
    return true;
}

#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef SAMPLE_SHIPS_UPDATER
    if (argc == 5 && std::strcmp(argv[1], "--update") == 0)
        return update(argv[2], argv[3], argv[4]);
#endif
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    const std::string log = own_folder() + separator + "sample_app.log";
    const bool version_asked = argc > 1 && std::strcmp(argv[1], "--version") == 0;
#ifdef SAMPLE_SET
    // Asked first, before any file of the set is loaded; a test's look at the version is not
    // a start.
    if (!version_asked && hand_over_a_pending_swap(own_folder(), own_name(), log)) return 0;
    const std::string set = " " + set_versions(own_folder(), separator);
#else
    const std::string set;
#endif
    if (version_asked) {
        print(SAMPLE_VERSION_TEXT + set + "\n");
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[1], "--on-close") == 0) {
        g_saves_on_close = std::strcmp(argv[2], "save") == 0;
        g_saved_path = own_folder() + separator + "saved.txt";
        take_close_requests();
    }
    append_line(log,
                "started " SAMPLE_VERSION_TEXT + set + " pid " + std::to_string(own_pid()) + "\n");
    const char* start = std::getenv("SAMPLE_V" SAMPLE_TEXT(SAMPLE_VERSION) "_START");
    const std::string how = start != nullptr ? start : "";
    if (how == "exit3") return 3;
    if (how == "crash") *static_cast<volatile int*>(nullptr) = 1;
    if (how == "confirm") tsj_job_confirm_started(own_name().c_str());
#ifdef SAMPLE_SHIPS_UPDATER
    if (how == "check" && tsj_job_confirm_started(own_name().c_str()) == TSJ_JOB_OK)
        append_line(own_folder() + separator + "sample_app.log",
                    "check " + std::to_string(check_at_launch(own_name().c_str())) + "\n");
#endif
    idle();
    return 0;
}
