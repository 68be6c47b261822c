// The operations the updater needs from its operating system: the one seam between the
// platform-neutral job logic (app/, job/) and each platform (win32/, posix/).
//
// Texts are byte strings in the platform's narrow code page (the ANSI code page on Windows,
// UTF-8 on Linux); lengths and positions count bytes. Paths are Windows-style texts with
// backslashes on every platform; the POSIX host maps them (see posix/host_posix.h).
//
// Every operation is synchronous, runs on the calling thread, throws nothing and reports
// failure only through its result.
//
// The files the updater writes are its own, whoever else can write its folders: write_file,
// write_file_durably, write_data_file, write_held_file, append_log and the update lock never
// write through a link. Where a symbolic link, another reparse point or a file with a second
// name (a hard link) stands at the path, the operation either puts a file of its own in the
// link's place (the link goes, what it led to stays as it was) or refuses (false, nothing
// written); a link to a missing path never makes a file where it leads. delete_file removes
// the link itself, never what it leads to. Each platform's header says which it does.
#pragma once

#include <cstdint>
#include <string>

namespace tsj {

using Text = std::string;
// A counted byte buffer; empty bytes are a valid value.
using Bytes = std::string;

// `special_folder` index of the current user's application-data folder.
constexpr int kAppDataFolder = 8;
// `file_attributes` of an entry that does not exist.
constexpr unsigned kNoAttributes = 0xFFFFFFFFu;
// `set_file_attributes` bits; the operation masks what it is given with kAttributeMask.
constexpr unsigned kAttributeReadOnly = 0x1, kAttributeHidden = 0x2, kAttributeArchive = 0x20,
                   kAttributeMask = kAttributeReadOnly | kAttributeHidden | kAttributeArchive;
// A `file_attributes` bit that no set_file_attributes gives: the entry itself is a symbolic
// link or another reparse point (a junction, a mount point), whatever it leads to.
constexpr unsigned kAttributeReparsePoint = 0x400;
// What the user chose in a message box, in words.
enum class Answer {
    not_shown,  // no box could be shown (no desktop, no program to show it): no one saw it
    ok,         // the one button of a box that tells, or the first choice of one that asks
    later,      // the second choice: also Escape, and closing the box
    skip,       // the third choice
};
// The choices of a box that asks, as their buttons read: ok is the default (Return), later
// what Escape and closing the box give, skip a third button when not empty. A box given no
// later text tells, with one OK button.
struct Choices {
    Text ok;
    Text later;
    Text skip;
};

// The longest `terminate_process` waits for the process it ended to die: far more than the
// system takes, and a process stuck in an uninterruptible wait holds up one pass by no more.
constexpr unsigned long kTerminateWaitMs = 1000;

// What `file_presence` found.
enum class Presence { absent, present, unknown };

// What `take_update_lock` found.
enum class UpdateLock {
    taken,
    held_elsewhere,  // another process holds it: that updater works for the target
    failed,          // it cannot be taken at all (a lock file that cannot be opened or made)
};

// The feed's fetch beyond http_read_file: what the caller holds, and what the answer said.
struct FeedFetch {
    // The validator of the copy held (an ETag, "..." or W/"...", else a Last-Modified date),
    // one line of printable ASCII, sent as If-None-Match or If-Modified-Since; empty: none.
    Text validator;
    // Out: the server answered 304 to the validator: the copy held is still the feed.
    bool not_modified = false;
    // Out: the ETag of the 2xx answer, else its Last-Modified, as the server sent it (outside
    // input: the caller decides whether to keep it); empty: none.
    Text answer_validator;
};

// What a download that broke had received, kept from one fetch of a resource to the next
// (across runs) so that the next one asks only for the rest (http_read_file).
struct PartialBody {
    Bytes bytes;  // the resource's first bytes, fewer than length
    // Its strong ETag, else its Last-Modified (one line of printable ASCII), and its whole
    // length, as the answer that brought the bytes named them.
    Text validator;
    std::uint64_t length = 0;
};

// What ask_to_close did: how many processes it asked, and how many of them ended within the
// wait.
struct CloseOutcome {
    int asked = 0;
    int closed = 0;
};

class Host {
public:
    virtual ~Host() = default;

    // The folder of the running executable without a trailing backslash ("C:" for a program
    // in a drive's root). Taken once at start-up, which also makes it the current directory.
    virtual Text run_directory() = 0;

    // The ending of a program's file name on this system: ".exe" on Windows, nothing on Linux.
    virtual const char* program_suffix() = 0;

    // True when an entry is at path; a folder named without a trailing backslash counts.
    // Nothing in path is a pattern: '*' and '?' are the characters themselves (on Windows,
    // where no name may hold them, such a path gives false).
    virtual bool file_exists(const Text& path) = 0;
    // As file_exists, and tells an entry that is not there (absent) from one that cannot be
    // looked at (unknown: access denied, an I/O error), so that a failed look is never taken
    // for no file. file_exists is true exactly when this gives present.
    virtual Presence file_presence(const Text& path) = 0;

    // Makes the last level of path only; false also when it exists already.
    virtual bool create_directory(const Text& path) = 0;

    // Deletes the file at path (never a folder). True when it is deleted (on Windows, a file
    // that another program holds open with delete sharing goes once that program closes it).
    // False when it is missing or cannot be deleted now (Windows: read-only, or open without
    // delete sharing); nothing is tried again later, so a caller that needs it gone retries.
    virtual bool delete_file(const Text& path) = 0;

    // Never overwrites: an existing new_path gives false.
    virtual bool rename_file(const Text& old_path, const Text& new_path) = 0;

    // Creates or truncates path and writes all of data; empty data leaves a zero-length file.
    // An empty path gives false. True only when creating, writing and closing all succeeded.
    virtual bool write_file(const Text& path, const Bytes& data) = 0;

    // Puts data at path as a data file (never one to start), whole or not at all: written
    // beside path, on the disk, then renamed over it, so that path names the whole old file
    // or the whole new one at every moment, also across a crash or a power cut. False, with
    // path as it was, when any step fails.
    virtual bool write_data_file(const Text& path, const Bytes& data) = 0;

    // Replaces the file's attributes with attributes & kAttributeMask.
    virtual bool set_file_attributes(const Text& path, unsigned attributes) = 0;

    // The entry's attributes (kAttributeReadOnly where it may not be written,
    // kAttributeReparsePoint where it is a link), or kNoAttributes when it does not exist. A
    // link is looked at itself, never followed: one that leads nowhere still exists.
    virtual unsigned file_attributes(const Text& path) = 0;

    // As write_file, and the bytes have reached the disk before it returns (a crash or a power
    // cut afterwards leaves the whole file).
    virtual bool write_file_durably(const Text& path, const Bytes& data) = 0;

    // Puts source in target's place in one step that overwrites: at every moment target names
    // either the whole old file or the whole source, also across a crash. Same folder only.
    virtual bool replace_file(const Text& source, const Text& target) = 0;

    // Opens path for reading so that no one else may write it while it is held (where the
    // platform allows), and reads all of it into data unless data is null. One file is held
    // at a time; holding another releases the first. False when it cannot be opened or read.
    virtual bool hold_file(const Text& path, Bytes* data) = 0;
    // The SHA-256 of the held file, as sha256_hex gives it, read again through the same open
    // file a piece at a time: no second copy of a large file is ever in memory. The empty text
    // when nothing is held, the read fails, or its path no longer names the held file.
    virtual Text held_file_sha256() = 0;
    // True when its path still names the held file and nothing has written it since the last
    // held_file_sha256 began, as far as the platform can tell without reading it again (where
    // writers are kept out, that they are). False when nothing is held, and where writers are
    // not kept out also when no digest has been taken since the file was held.
    virtual bool held_file_unchanged() = 0;
    // Creates or truncates path and writes all of data (with durable, as write_file_durably
    // does) through the open file that then stays held as hold_file holds it, so that no one
    // else may write it from its creation on (where the platform keeps writers out); a file
    // made anew gets attributes & kAttributeMask (one that is truncated may keep its own: Wine
    // leaves them). True only when the system took every byte: the file then holds exactly
    // data without being read back, and held_file_unchanged tells of changes since the write
    // ended. False, with nothing held, when any of it fails (a part of the file may be left).
    virtual bool write_held_file(const Text& path, const Bytes& data, unsigned attributes,
                                 bool durable) = 0;
    // Closes the held file; replace_file and delete_file of a held file work while it is held.
    virtual void release_held_file() = 0;

    // True when both paths name the same existing folder, by identity (volume and file index,
    // device and inode), so that a link or another spelling of one folder counts as the same.
    virtual bool same_folder(const Text& a, const Text& b) = 0;

    // Takes the update lock called key for the rest of the process, in staging_dir where the
    // platform keeps locks as files: only one updater at a time may work for one target.
    // Tells a lock that another process holds apart from one that cannot be taken at all.
    virtual UpdateLock take_update_lock(const Text& staging_dir, const Text& key) = 0;

    // True when byte opens a double-byte character in the platform's narrow code page, so
    // that the byte after it is never a character of its own (GBK on Windows; never on Linux,
    // whose UTF-8 has no backslash inside a character).
    virtual bool is_lead_byte(unsigned char byte) = 0;

    // True when the file system takes two paths that differ only in the case of ASCII letters
    // for one, so that the job logic must fold case where it tells targets apart: always on
    // Windows; never on Linux, whose own file systems tell case apart (a case-folding mount
    // there is not asked about).
    virtual bool folds_letter_case() = 0;

    // A UTF-8 text in the platform's narrow code page: the ANSI code page on Windows, where a
    // character that it lacks becomes '?'; unchanged on Linux. Malformed UTF-8 gives '?' for
    // each broken sequence on Windows.
    virtual Text from_utf8(const Text& text) = 0;

    // The entries of section in an INI file, from one read of the whole file: "key=value" for
    // each key line, or the key alone for a line without '=', each ended by a NUL byte, in the
    // file's order, with the blanks around key and value taken off and each ended at a NUL
    // byte of its own; as GetPrivateProfileSectionA gives them. Section compares without
    // regard to case; only its first occurrence counts. A missing section gives no entries.
    // False, with no entries, when the file is missing, is no regular file, holds more than
    // limit bytes (on Windows: its section's entries do) or cannot be read, so that no
    // key of it is taken from half a read (Windows' reader gives a file it cannot open as one
    // without entries).
    virtual bool read_ini_section(const Text& file, const Text& section, unsigned long limit,
                                  Bytes* entries) = 0;

    // A special folder ending with one backslash, or the empty text on failure. Only
    // kAppDataFolder is used; the folder is not created when missing.
    virtual Text special_folder(int index) = 0;

    // Ends at most one process whose executable is the file at path itself, compared as the
    // platform compares paths: the owner of a top-level window titled like path's file name
    // when its executable is path, or else the first such process of the process list; exit
    // code 0. A process whose executable cannot be read is never ended. An empty path,
    // nothing found or a failed termination gives false. After true it returns once the
    // process has died, waiting at most kTerminateWaitMs: the next call then finds the next
    // instance, not this one again, and the executable is released for the swap.
    virtual bool terminate_process(const Text& path) = 0;

    // Starts command_line (its first token, quoted or not, names the program) without a shell,
    // in the caller's environment and current folder, shown normally and not awaited: it
    // waits at most 1000 ms for the process to be ready for input, and keeps it for
    // started_program_ended. False only when it cannot be created.
    virtual bool run_program(const Text& command_line) = 0;
    // Waits at most wait_ms for the program that run_program last started to end.
    // True once it has ended, with its exit code in *exit_code (on Linux, 128 + the signal's
    // number for one that a signal ended); false while it still runs, and at once when there
    // is none.
    virtual bool started_program_ended(unsigned long wait_ms, unsigned long* exit_code) = 0;

    // Starts the system's command interpreter (cmd's del on Windows, rm on Linux), hidden and
    // not awaited, to delete exactly path whatever characters it holds: the path never stands
    // inside a text that the interpreter expands or splits. False when it cannot be started.
    virtual bool start_delete_process(const Text& path) = 0;

    // Hands target to the shell with the verb "open". No result.
    virtual void shell_execute(const Text& target) = 0;

    // Shows a message, topmost with no icon, and blocks until it is closed where someone can
    // close it: with one OK button (Answer::ok however it is closed) when choices has no
    // later text, else with a button for each choice. Gives what the user chose, or
    // Answer::not_shown when no box could be shown, so that no one saw the message. Message,
    // title and choices are UTF-8 on every platform (Windows shows them through its
    // wide-character API), so a box reads the same whatever code page the user's system has.
    virtual Answer message_box(const Text& message, const Text& title, const Choices& choices) = 0;

    // A text of the platform's narrow code page (a job's text: the ANSI code page it was
    // written in on Windows) as UTF-8, for a message box. A byte that the code page does not
    // know becomes what the system makes of it, never a cut.
    virtual Text narrow_to_utf8(const Text& text) = 0;

    // True when the user's interface language is Chinese (GetUserDefaultUILanguage; the first
    // of LC_ALL, LC_MESSAGES and LANG that is set, on Linux).
    virtual bool user_language_is_chinese() = 0;

    // Asks every running process whose executable is the file at path (as terminate_process
    // finds them) to close, as the user would: WM_CLOSE to each of its visible top-level
    // windows on Windows (a process without one cannot be asked), SIGTERM on Linux. Then
    // waits up to wait_ms for those asked to end, handling window messages meanwhile, and
    // returns early once all have. Ends nothing itself.
    virtual CloseOutcome ask_to_close(const Text& path, unsigned long wait_ms) = 0;

    // True while a process whose executable is the file at path (as terminate_process finds
    // them) runs. Ends and asks nothing.
    virtual bool target_runs(const Text& path) = 0;

    // Handles the window messages already waiting; never waits for one.
    virtual void process_events() = 0;

    // Waits ms milliseconds and does nothing else meanwhile.
    virtual void pause(unsigned long ms) = 0;

    // Registers the end-of-run cleanup that exit_program runs once.
    virtual void register_cleanup(void (*cleanup)()) = 0;

    // Creates the program's one window, hidden and never shown; its creation event runs
    // on_create. Then handles messages while a window of the program exists. A platform
    // without a window system calls on_create directly.
    virtual void run_hidden_window(void (*on_create)(Host&)) = 0;

    // Hands the running executable to a hidden helper that deletes it once the process has
    // released it (or deletes it at once where the system allows it). Nothing is reported.
    virtual void start_self_removal() = 0;

    // Runs the cleanup once, destroys the window and ends the process with code. The real
    // hosts never return; a test host may, so callers put nothing after it that matters.
    virtual void exit_program(int code) = 0;

    // The body of the resource at url over HTTP or HTTPS, or empty bytes when the fetch
    // fails: any scheme but http and https, a final status other than 2xx, a body that ends
    // before its announced length and cannot be resumed, a connection that stalls past the
    // time-outs, a fetch slower than the average or longer than the whole time that
    // FetchBounds give, a body longer than max_body (refused before the body when its
    // announced length is larger, else at the first byte past the bound), more than 20
    // redirects. A body that breaks (cut, silent, or below 1 KiB a minute) is asked for its
    // rest (at most 5 times) when the server names it with a validator and takes byte ranges,
    // and the rest is taken only as the rest of the same file (http_transfer.h's
    // ResumePolicy). Blanks of the address are sent as %20. The proxy is the user's (Windows'
    // Internet Settings; http_proxy, https_proxy and no_proxy on Linux) from the first request
    // on. pinned tells that the caller checks the bytes against a digest or a key; without it
    // a redirect from https to http is refused, since nothing else would tell the build of a
    // man in the middle.
    // part, where not null, carries a part of url that an earlier fetch left: with bytes, the
    // first request asks for the rest (Range from its end, If-Range its validator); a 206
    // that is its rest (ResumePolicy) is joined to it, any other 2xx is the whole resource
    // afresh, and the part goes. On return it holds the bytes that a failed fetch received
    // (a cancelled one too) of a resource that can be resumed (named by a validator, taking
    // ranges, its length announced), with that validator and length; else no bytes.
    virtual Bytes http_read_file(const Text& url, std::uint64_t max_body, bool pinned,
                                 PartialBody* part) = 0;

    // http_read_file of a pinned feed that a cache on the way may answer: no cache bypass is
    // asked, and feed carries the conditional request and what its answer said. A 304 gives
    // empty bytes and not_modified, and the summary begins with "ok".
    virtual Bytes http_read_feed(const Text& url, std::uint64_t max_body, FeedFetch* feed) = 0;

    // Sends agent as the User-Agent of every later http_read_file of the process, in place of
    // the fixed text that is sent until then. Called before the first fetch.
    virtual void set_fetch_agent(const Text& agent) = 0;

    // Every later http_read_file of the process that has gone on for about two seconds shows
    // a small window titled title: the bytes received, against the length where it is
    // announced, and a button labelled cancel (both UTF-8). The button (or closing the
    // window) fails that fetch, with the summary's word "cancelled". Where no window can be
    // shown the fetch goes on unseen.
    virtual void show_fetch_progress(const Text& title, const Text& cancel) = 0;

    // One line of plain ASCII about the last http_read_file: final HTTP status, the client's
    // error code (WinINet/GetLastError or libcurl's CURLcode) of a failure, bytes received
    // against the announced length, resumes and redirects made. Never holds a user name or
    // password of the address. Empty before the first fetch.
    // It begins with one word: "ok", or what failed (address, resolve, connect, tls, stalled,
    // cut, too_large, too_slow, proxy_auth, status, redirect_loop, insecure_redirect,
    // header_limit, resume_refused, cancelled, ...).
    virtual Text last_fetch_summary() = 0;

    // Appends line and a line end (CR LF on Windows, LF on Linux) to the log file at path,
    // then keeps only its last limit bytes, from a line's start. A log whose last line was cut
    // (no line end) gets one first, so that line starts a line of its own. The trim writes a
    // file of its own name, made anew, and follows no link. Leaves last_error as it was;
    // nothing is reported, and a log that cannot be written is skipped.
    virtual void append_log(const Text& path, const Text& line, unsigned long limit) = 0;

    // The local time as "YYYY-MM-DD HH:MM:SS".
    virtual Text local_time() = 0;

    // The system clock as whole seconds since 1970-01-01 00:00:00 UTC, whatever the time zone.
    virtual std::uint64_t utc_seconds() = 0;

    // A number from the system's cryptographic random source (CryptGenRandom, getrandom), so
    // that no two installations draw alike. False when the source gives none.
    virtual bool random_number(std::uint32_t* value) = 0;

    // The platform's code of the last failed operation (GetLastError, errno), for the log.
    virtual unsigned long last_error() = 0;

    // True when data is an executable image of this platform, whole as far as its headers
    // tell: a PE executable that is not a DLL on Windows, an ELF image on Linux (see
    // executable_image.h).
    virtual bool is_executable_image(const Bytes& data) = 0;

    // The SHA-256 of data as 64 lower-case hexadecimal digits, from the platform's crypto;
    // the empty text when it cannot be computed.
    virtual Text sha256_hex(const Bytes& data) = 0;

    // True when this build carries a publisher's public key, so that every build it installs
    // must be signed by it.
    virtual bool has_build_key() = 0;

    // True when signature is a valid RSA PKCS#1 v1.5 SHA-256 signature, under the built-in key,
    // of exactly the bytes whose SHA-256 digest (its 32 bytes) is digest: the caller has hashed
    // them already, so that no build is hashed twice for one check. False without a key, or
    // for any malformed input.
    virtual bool verify_build_signature(const Bytes& digest, const Bytes& signature) = 0;
};

}  // namespace tsj
