// A Host that forwards every operation to the host it wraps, except that the Nth call of a
// chosen operation (or every call from the Nth on) fails as it fails in the recording fake,
// with the result that the operation gives on failure; a failing write leaves half of its
// bytes written, as a cut write does. Calls are counted as the fake counts them, so that one
// fault table walks the same cases over the fake and over a real host.
//
// What a test process cannot let the real host do is answered here instead, and no fault
// table case depends on it: the run directory is the folder given (the real one is the test
// program's); the hidden window's creation runs at once, since only exit_program would end the
// real one's message loop; message boxes are answered OK at once (no one is there to close
// them); the cleanup and exit_program run here and the process goes on; the shell and the
// self-removal are not handed anything (the updater's executable is the test program); and
// http_read_file serves the files given (a build, a feed) from memory.
#pragma once

#include <map>
#include <vector>

#include "host/host.h"
#include "tests/support/fault_schedule.h"

namespace tsj {

class FaultInjectingHost final : public Host {
public:
    // served: the bytes that http_read_file gives, by address.
    FaultInjectingHost(Host& inner, Text run_dir, std::map<Text, Bytes> served)
        : inner_(inner), run_dir_(std::move(run_dir)), served_(std::move(served)) {}

    std::map<Text, Fault> faults;        // by operation name ("write_file")
    int exit_code = -1;                  // the first code exit_program was given
    std::vector<Text> delete_processes;  // what start_delete_process handed on, in order
    // Each real pause lasts this share of what the run asks: the way back's minute of tries,
    // a tenth of a second apart, would otherwise be a minute of each case that fails it.
    unsigned long pause_divisor = 1;
    // How many times each operation has been called, by name.
    const std::map<Text, int>& call_counts() const { return counts_; }

    Text run_directory() override;
    const char* program_suffix() override { return inner_.program_suffix(); }
    bool file_exists(const Text& path) override;
    Presence file_presence(const Text& path) override;
    bool create_directory(const Text& path) override;
    bool delete_file(const Text& path) override;
    bool rename_file(const Text& old_path, const Text& new_path) override;
    bool write_file(const Text& path, const Bytes& data) override;
    bool set_file_attributes(const Text& path, unsigned attributes) override;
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
    CloseOutcome ask_to_close(const Text& path, unsigned long wait_ms) override;
    void process_events() override;
    void pause(unsigned long ms) override;
    void register_cleanup(void (*cleanup)()) override;
    void run_hidden_window(void (*on_create)(Host&)) override;
    void start_self_removal() override;
    void exit_program(int code) override;
    Bytes http_read_file(const Text& url, std::uint64_t max_body, bool pinned,
                         PartialBody* part) override;
    Bytes http_read_feed(const Text& url, std::uint64_t max_body, FeedFetch* feed) override;
    void set_fetch_agent(const Text& agent) override;
    void show_fetch_progress(const Text& title, const Text& cancel) override;
    Text last_fetch_summary() override;
    void append_log(const Text& path, const Text& line, unsigned long limit) override;
    Text local_time() override;
    std::uint64_t utc_seconds() override;
    bool random_number(std::uint32_t* value) override;
    unsigned long last_error() override;
    bool is_executable_image(const Bytes& data) override;
    Text sha256_hex(const Bytes& data) override;
    bool has_build_key() override;
    bool verify_build_signature(const Bytes& digest, const Bytes& signature) override;

private:
    // Counts a call of operation and tells whether it is to fail.
    bool fails(const char* operation) { return fault_due(faults, counts_, operation); }

    Host& inner_;
    Text run_dir_;
    std::map<Text, Bytes> served_;
    std::map<Text, int> counts_;
    void (*cleanup_)() = nullptr;
    bool cleaned_up_ = false;
};

}  // namespace tsj
