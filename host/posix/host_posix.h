// The POSIX (Linux) host. It speaks the same Windows-style texts as the Win32 host at its
// boundary so that the job logic is the same on both platforms; paths map as
// path_mapping_posix.h states. Where Linux has no counterpart of a Windows behaviour, the
// choice made is stated here:
//
// - run_directory: the folder of /proc/self/exe as a POSIX path, "" for a program in "/".
// - file_exists, file_presence: lstat, so a dangling link counts as an entry.
// - create_directory: mode 0755 before the umask.
// - delete_file: files and links only, never folders.
// - rename_file: renameat2 with RENAME_NOREPLACE, or link and unlink on a file system that
//   lacks it; either way an existing target is never replaced, with no window between a
//   check and the rename. Folders move only where renameat2 works.
// - write_file: mode 0755 before the umask, as write_file_durably and write_held_file: what
//   the updater writes of a build, the Linux port must be able to start once it is in place.
// - Links (host.h): write_file, write_file_durably, write_held_file, append_log and the
//   update lock refuse them. The file is opened with O_NOFOLLOW, so a symbolic link (even to
//   a missing path) fails the open, and whatever else is opened must be a regular file of one
//   name before it is emptied or written; delete_file is unlink(2), which removes a link
//   itself. write_data_file replaces one (rename(2) over it).
// - set_file_attributes: the read-only bit removes every write permission, its absence
//   gives the owner write permission back; hidden, system and archive have no Linux
//   counterpart and are accepted as they are. False only when the entry does not exist or
//   its mode cannot be changed.
// - special_folder: kAppDataFolder is the XDG data home, $XDG_DATA_HOME when it is absolute,
//   else $HOME/.local/share (the password database's home when HOME is unset or relative);
//   its missing levels are made (mode 0700), as Windows always has the user's AppData.
// - terminate_process: no window system, so only the process table: the first process
//   whose executable (/proc/PID/exe, or a live thread's once the main thread has exited) is
//   the file at path itself (same device and inode, and the file name that link gives: the
//   target's, or for a symbolic link the name of the file it leads to), ended with SIGKILL;
//   a process whose links cannot be read is never ended. Linux sets no exit code
//   for a killed process: its parent sees the signal instead of 0.
// - run_program: the command line is split by Windows rules (command_line_posix.h); the
//   first token is mapped as a path and, when it holds no separator, looked up in PATH's
//   absolute folders only (Windows' own folders and the current folder are not searched,
//   nor is an empty or relative entry of PATH, which would name the current folder). The child
//   keeps the standard input and output. There is no "ready for input" to wait for, so the call
//   returns once the program runs. Children are reaped by later calls, since nothing else
//   reaps them while the updater runs.
// - started_program_ended: the child that run_program started last is reaped by waitpid
//   alone, looked at every few milliseconds; a child ended by a signal gives 128 + its
//   number, as shells give it.
// - shell_execute: runs xdg-open with target as its one argument, not waited for.
// - The helpers that stand in for Windows' own programs (xdg-open, zenity, xmessage, rm) are
//   taken from the system's folders alone (spawn_posix.h), never looked up in PATH.
// - message_box: there is no topmost. With a display that answers, zenity or
//   else xmessage shows the box and the call waits for it; with no such tool but a terminal
//   on standard input and error, the texts go to the terminal and the call waits for Enter
//   (see message_box_posix.h for a box that asks). Answer::not_shown when none of these
//   could show it.
// - target_runs: the process table, as terminate_process looks at it.
// - file_attributes: lstat: read-only when the owner may not write (a link's own mode, which
//   Linux makes writable), a reparse point when it is a symbolic link; nothing else is mapped.
// - write_file_durably, replace_file: fsync of the file and of its folder; rename(2).
// - write_data_file: path + ".new" (taken over when a killed run left it, refused when a
//   link stands there), written, fsync, renamed over path, the folder synced; mode 0644.
// - hold_file: Linux cannot keep writers out, so held_file_sha256 also checks that the path
//   still names the open file (device and inode), and held_file_unchanged compares the
//   file's change time, modification time and size with what they were when the last digest
//   began: any write since moves the change time, which no user can set back.
// - write_held_file: as hold_file, it cannot keep writers out either; what it relies on is
//   that the file is made through the descriptor that is then held (O_NOFOLLOW, so no planted
//   link is written through), and that held_file_unchanged compares with the file's times and
//   size taken right after the write. A write by another program during the write itself is
//   not seen. Of the attributes only read-only has a counterpart: a file made anew then gets
//   mode 0555.
// - take_update_lock: flock on staging_dir + key + ".lock", released by the kernel however
//   the process ends; held_elsewhere only when flock finds it held, failed when the file
//   cannot be opened as a file of its own (a link, a folder, a staging "folder" that is a
//   file).
// - read_ini_section: only a regular file (a link to one counts) of at most limit
//   bytes is read; a folder, a device or a pipe is not even read from. is_lead_byte: never (UTF-8).
// - process_events: there is no message queue, so nothing to handle.
// - run_hidden_window: no window system, so on_create runs directly and the call returns.
// - start_self_removal: Linux lets a running executable be unlinked, so the file is
//   unlinked at once and no helper is left behind; only when the path still names the
//   running file (a replaced one is kept).
// - exit_program: the cleanup once, then exit(code).
// - is_executable_image: an ELF image. sha256_hex and verify_build_signature: OpenSSL's
//   libcrypto.
#pragma once

#include <sys/stat.h>

#include <vector>

#include "host/host.h"
#include "host/posix/fd_posix.h"

namespace tsj {

// The SHA-256 of the whole file behind fd, read from its start a piece at a time; the empty
// text when it cannot be read. In sha256_posix.cpp.
Text sha256_of_file(int fd);

class PosixHost : public Host {
public:
    // Platform start: takes the run directory from /proc/self/exe and makes it current.
    PosixHost();
    // The same, carrying build_key (DER SubjectPublicKeyInfo) for the signature check; empty
    // bytes are a build without a key. In signature_posix.cpp.
    explicit PosixHost(Bytes build_key);

    Text run_directory() override;
    const char* program_suffix() override { return ""; }
    bool file_exists(const Text& path) override;
    Presence file_presence(const Text& path) override;
    bool create_directory(const Text& path) override;
    bool delete_file(const Text& path) override;
    bool rename_file(const Text& old_path, const Text& new_path) override;
    bool write_file(const Text& path, const Bytes& data) override;
    bool set_file_attributes(const Text& path, unsigned attributes) override;
    // In replace_posix.cpp.
    unsigned file_attributes(const Text& path) override;
    bool write_file_durably(const Text& path, const Bytes& data) override;
    bool write_data_file(const Text& path, const Bytes& data) override;
    bool replace_file(const Text& source, const Text& target) override;
    bool hold_file(const Text& path, Bytes* data) override;
    Text held_file_sha256() override;
    bool held_file_unchanged() override;
    bool write_held_file(const Text& path, const Bytes& data, unsigned attributes,
                         bool durable) override;
    void release_held_file() override;
    bool same_folder(const Text& a, const Text& b) override;
    UpdateLock take_update_lock(const Text& staging_dir, const Text& key) override;
    bool is_lead_byte(unsigned char byte) override;
    bool folds_letter_case() override;
    Text from_utf8(const Text& text) override;
    bool read_ini_section(const Text& file, const Text& section, unsigned long limit,
                          Bytes* entries) override;
    Text special_folder(int index) override;
    bool terminate_process(const Text& path) override;
    bool target_runs(const Text& path) override;
    bool run_program(const Text& command_line) override;
    bool started_program_ended(unsigned long wait_ms, unsigned long* exit_code) override;
    bool start_delete_process(const Text& path) override;
    void shell_execute(const Text& target) override;
    Answer message_box(const Text& message, const Text& title, const Choices& choices) override;
    Text narrow_to_utf8(const Text& text) override;
    bool user_language_is_chinese() override;
    // In close_request_posix.cpp.
    CloseOutcome ask_to_close(const Text& path, unsigned long wait_ms) override;
    void process_events() override;
    void pause(unsigned long ms) override;
    void register_cleanup(void (*cleanup)()) override;
    void run_hidden_window(void (*on_create)(Host&)) override;
    void start_self_removal() override;
    void exit_program(int code) override;
    // In http_posix.cpp.
    Bytes http_read_file(const Text& url, std::uint64_t max_body, bool pinned,
                         PartialBody* part) override;
    Bytes http_read_feed(const Text& url, std::uint64_t max_body, FeedFetch* feed) override;
    void set_fetch_agent(const Text& agent) override;
    void show_fetch_progress(const Text& title, const Text& cancel) override;
    Text last_fetch_summary() override;
    // In log_posix.cpp.
    void append_log(const Text& path, const Text& line, unsigned long limit) override;
    Text local_time() override;
    // In clock_posix.cpp.
    std::uint64_t utc_seconds() override;
    bool random_number(std::uint32_t* value) override;
    unsigned long last_error() override;
    bool is_executable_image(const Bytes& data) override;
    Text sha256_hex(const Bytes& data) override;
    // In signature_posix.cpp.
    bool has_build_key() override;
    bool verify_build_signature(const Bytes& data, const Bytes& signature) override;

private:
    void reap_children();
    // Whether the held path still names the open file, whose stat goes to open_file.
    bool held_file_named(struct stat* open_file);

    Text run_directory_;
    void (*cleanup_)() = nullptr;
    bool cleaned_up_ = false;
    // Started and not waited for: reaped by later calls.
    std::vector<int> children_;
    // Started last by run_program, and reaped only by started_program_ended.
    int started_ = -1;
    bool started_ended_ = false;
    unsigned long started_code_ = 0;
    Fd held_;
    Text held_path_;
    // The held file's stat when its last digest began; st_ino 0 before any.
    struct stat held_stat_ = {};
    Fd lock_;  // held until the process ends
    Bytes build_key_;
};

}  // namespace tsj
