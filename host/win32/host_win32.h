// The Win32 host: each operation with the Win32 calls that its contract in host.h names.
// Only Windows builds compile the files of this folder.
//
// Links (host.h): every write of a whole file goes into a file made anew beside the path
// (CREATE_NEW, which no link or file in its place passes) and is moved over the path, so a
// link there is replaced; delete_file moves an empty file of its own over the path before it
// deletes. Those fresh files have names of their own (path, ".tsj" and eight letters), so a
// kill that cuts a write or a delete short leaves one that no later write takes over: each
// write and delete of the path removes what earlier ones left so. append_log writes only to a
// log this run made, by identity. Wine follows a Unix symbolic link with every way of opening
// it and deletes what it leads to, so nothing that opens the path first could tell.
// file_attributes is GetFileAttributesA's answer as it stands: Wine gives
// FILE_ATTRIBUTE_REPARSE_POINT for a Unix link to a folder or to nothing, but shows one to a
// file as that file.
#pragma once

#include "host/host.h"
#include "host/scoped_handle.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tsj {

// A kernel handle (process, thread, file, mutex, event); void* is what HANDLE is, so that this
// header needs no <windows.h>.
struct KernelHandleTraits {
    using Value = void*;
    static void* invalid() { return nullptr; }
    // CreateFileA fails with INVALID_HANDLE_VALUE, all ones, the rest with null: adding one
    // tells both apart from a handle in one comparison.
    static bool valid(void* handle) { return reinterpret_cast<std::uintptr_t>(handle) + 1 > 1; }
    static inline bool close(void* handle);  // in win32_handle.h, which has <windows.h>
};
using Handle = ScopedHandle<KernelHandleTraits>;

// A process held open, so that its id cannot pass to another while a verdict on it is kept.
struct ClearedProcess {
    unsigned long id;  // a DWORD
    Handle process;
};
using ClearedProcesses = std::vector<ClearedProcess>;

// What names one file or folder whatever path leads to it: a link, another spelling, a short
// name or a second drive letter for the same volume all give the same identity. The fields
// are DWORDs.
struct FileIdentity {
    unsigned long volume = 0, index_high = 0, index_low = 0;
    bool operator==(const FileIdentity& o) const {
        return volume == o.volume && index_high == o.index_high && index_low == o.index_low;
    }
};

class Win32Host : public Host {
public:
    // Platform start: takes the run directory from the module path and makes it current.
    Win32Host();
    // The same, carrying build_key (DER SubjectPublicKeyInfo) for the signature check; empty
    // bytes are a build without a key. In signature_win32.cpp.
    explicit Win32Host(Bytes build_key);
    // Out of line, where the handles' close call is defined.
    ~Win32Host() override;
    Win32Host(const Win32Host&) = delete;
    Win32Host& operator=(const Win32Host&) = delete;

    Text run_directory() override;
    const char* program_suffix() override { return ".exe"; }
    bool file_exists(const Text& path) override;
    Presence file_presence(const Text& path) override;
    bool create_directory(const Text& path) override;
    bool delete_file(const Text& path) override;
    bool rename_file(const Text& old_path, const Text& new_path) override;
    bool write_file(const Text& path, const Bytes& data) override;
    bool set_file_attributes(const Text& path, unsigned attributes) override;
    // In replace_win32.cpp.
    unsigned file_attributes(const Text& path) override;
    bool write_file_durably(const Text& path, const Bytes& data) override;
    bool write_data_file(const Text& path, const Bytes& data) override;
    bool replace_file(const Text& source, const Text& target) override;
    bool hold_file(const Text& path, Bytes* data) override;
    Text held_file_sha256() override;  // in sha256_win32.cpp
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
    CloseOutcome ask_to_close(const Text& path, unsigned long wait_ms) override;
    bool run_program(const Text& command_line) override;
    bool started_program_ended(unsigned long wait_ms, unsigned long* exit_code) override;
    bool start_delete_process(const Text& path) override;
    void shell_execute(const Text& target) override;
    // In shown_text_win32.cpp.
    Answer message_box(const Text& message, const Text& title, const Choices& choices) override;
    Text narrow_to_utf8(const Text& text) override;
    bool user_language_is_chinese() override;
    void process_events() override;
    void pause(unsigned long ms) override;
    void register_cleanup(void (*cleanup)()) override;
    void run_hidden_window(void (*on_create)(Host&)) override;
    void start_self_removal() override;
    void exit_program(int code) override;
    // In http_win32.cpp.
    Bytes http_read_file(const Text& url, std::uint64_t max_body, bool pinned,
                         PartialBody* part) override;
    Bytes http_read_feed(const Text& url, std::uint64_t max_body, FeedFetch* feed) override;
    void set_fetch_agent(const Text& agent) override;
    void show_fetch_progress(const Text& title, const Text& cancel) override;
    Text last_fetch_summary() override;
    // In log_win32.cpp.
    void append_log(const Text& path, const Text& line, unsigned long limit) override;
    Text local_time() override;
    // In clock_win32.cpp.
    std::uint64_t utc_seconds() override;
    bool random_number(std::uint32_t* value) override;
    unsigned long last_error() override;
    bool is_executable_image(const Bytes& data) override;
    Text sha256_hex(const Bytes& data) override;
    // In signature_win32.cpp.
    bool has_build_key() override;
    bool verify_build_signature(const Bytes& data, const Bytes& signature) override;

private:
    // The id of a process that runs the file at path (the owner of a window titled like its
    // name first), or 0 for none: what terminate_process ends and target_runs looks for.
    unsigned long process_running(const Text& path);
    // Whether the held path still names the open file, by identity.
    bool held_file_named();

    Text run_directory_;
    void (*cleanup_)() = nullptr;
    bool cleaned_up_ = false;
    // HWND and HANDLE, kept opaque so that this header needs no <windows.h>.
    void* window_ = nullptr;
    Handle held_;
    Text held_path_;
    FileIdentity held_identity_;
    void* lock_ = nullptr;  // held until the process ends, never closed
    // The process run_program last started.
    Handle started_;
    // Processes of the target's name found to run another file, for the target path last
    // asked about: each is held open, so that its id cannot pass to a new process while the
    // verdict is kept, and the passes after the first skip their path and identity.
    Text cleared_for_;
    ClearedProcesses cleared_;
    // The list above for path, emptied first when it was kept for another path.
    ClearedProcesses& cleared_for(const Text& path);
    // The last process list, whose room the next pass reuses.
    Bytes process_list_;
    Bytes build_key_;
    // The log file this run made at log_path_, by identity: only that one is appended to.
    Text log_path_;
    FileIdentity log_identity_;
};

}  // namespace tsj
