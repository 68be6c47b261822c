// A recording fake host for the job logic's unit tests: an in-memory file tree, scripted
// processes with their windows, scripted downloads, and every call recorded in order. Any
// operation can be made to fail on its Nth call (or from its Nth call on), and the deletes
// handed to the command interpreter can be run late, at a chosen later call.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/fault_schedule.h"

namespace tsj {

// The calls a FakeHost records, in order: "name(arg, arg)".
using Calls = std::vector<Text>;

// Appends call, then the pump that follows it, times times: the remover's and the stages'
// rhythm of one attempt and one process_events.
inline void add_pumped(Calls& calls, const Text& call, int times = 1) {
    for (int i = 0; i < times; ++i) {
        calls.push_back(call);
        calls.push_back("process_events");
    }
}

class FakeHost final : public Host {
public:
    struct Process {
        Text exe_path;      // full path of its executable, e.g. "C:\\app\\app.exe"
        Text window_title;  // title of a top-level window it owns; empty for none
        bool terminable = true;
        bool running = true;
        bool closes_when_asked = false;  // ask_to_close reaches it, and it ends
        // ask_to_close reaches it and it runs on (its user kept it open); neither: it cannot
        // be asked, as a Windows program without a window
        bool refuses_when_asked = false;
        bool saved = false;  // it ended when asked, having saved the user's work
    };

    using Fault = tsj::Fault;

    // State the tests set up and inspect.
    Text run_dir = "C:\\app";
    Text app_data = "C:\\Users\\u\\AppData\\Roaming\\";  // special_folder(8)
    std::map<Text, Bytes> files;
    std::set<Text> folders;
    std::map<Text, unsigned> attributes;
    std::set<Text> undeletable;       // delete_file fails; so does renaming or moving them away
    std::set<Text> unwritable;        // write_file fails
    std::set<Text> uncreatable;       // create_directory fails
    std::set<Text> rename_fails;      // rename_file fails for these sources
    std::set<Text> move_fails;        // replace_file fails for these sources
    std::map<Text, Bytes> downloads;  // http_read_file; other addresses give empty bytes, and
                                      // so does one longer than the call's max_body
    bool fetched_pinned = false;      // what the last http_read_file was told
    // The validator each address answers with: a feed request naming it gets 304; a build
    // that names one takes ranges, so that a part of it is left and taken up (http_read_file:
    // a part with its validator and length gets the rest, with another validator the whole).
    // validator_sent: what the last http_read_feed sent.
    std::map<Text, Text> validators;
    Text validator_sent;
    // A fetch of this address breaks (no body) once the body holds this many bytes, counted
    // from the start of the resource; fewer than the download's, and more than a part taken up.
    std::map<Text, std::uint64_t> breaks_at;
    // The body bytes that every http_read_file sent, as a server counts them; and the part
    // that the last one was given, as it was given.
    std::uint64_t bytes_served = 0;
    PartialBody part_given;
    Text fetch_agent;                      // what set_fetch_agent was told last
    Text progress_title, progress_cancel;  // what show_fetch_progress was told last
    const char* suffix = ".exe";           // program_suffix: Windows' by default
    std::set<Text> read_only;              // file_attributes reports kAttributeReadOnly
    std::set<Text> links;                  // file_attributes reports kAttributeReparsePoint
    std::set<Text> linked_folders;         // same_folder takes these for the run directory
    bool lock_taken_elsewhere = false;
    bool lock_fails = false;            // take_update_lock cannot take it at all
    bool no_message_box = false;        // message_box shows nothing and gives Answer::not_shown
    Answer answer = Answer::ok;         // what the user chooses in a box that asks
    bool double_byte_code_page = true;  // is_lead_byte answers as GBK does
    bool letter_case_folded = true;     // folds_letter_case answers as Windows does
    bool chinese_user = true;           // user_language_is_chinese
    std::map<Text, Fault> faults;       // by operation name, as recorded ("write_file")
    // The deletes started through start_delete_process run at this call (counted over all
    // calls, from 1), or when the test calls run_late_deletes().
    int late_delete_at_call = 0;
    std::vector<Text> late_deletes;
    void run_late_deletes();
    Text held_path;                // the file hold_file holds; empty for none
    Text fetch_summary;            // last_fetch_summary, as is
    unsigned long error_code = 5;  // last_error, as is (5: access denied, on Windows)
    // When set, a failed write_file sets error_code to it, and a hold_file that opens its file
    // sets error_code to 0, as Windows' CreateFile does on success.
    unsigned long failed_write_error = 0;
    std::vector<Process> processes;
    // The build's key: has_build_key gives build_key, and verify_build_signature accepts
    // exactly the signatures listed, each with the digest of the data beside it, while it is
    // set.
    bool build_key = false;
    std::uint64_t clock_seconds = 1798200000;   // utc_seconds, as is (2026-12-25)
    std::vector<std::uint32_t> random_numbers;  // random_number gives these in turn, then fails
    std::set<std::pair<Bytes, Bytes>> good_signatures;
    // What the program that run_program starts without wait does, in the milliseconds that
    // started_program_ended waits: it confirms (renames each ".wait" file to ".started", as
    // the job header does) once confirm_after_ms have passed, and ends with exit_code once
    // exit_after_ms have; -1: never. With runs, it also runs as a process of its first
    // token's path until then (one ended through terminate_process ends with code 0).
    struct StartedProgram {
        bool runs = false;
        int confirm_after_ms = 0;
        int exit_after_ms = -1;
        unsigned long exit_code = 0;
    };
    StartedProgram started;
    int started_elapsed_ms = 0;
    // Runs inside message_box, as the user would act while a box is open.
    std::function<void(FakeHost&)> on_message_box;
    // Runs inside each terminate_process, as another program would act while the passes end
    // the old one.
    std::function<void(FakeHost&)> on_terminate_process;
    // Runs at each recorded call before it acts, as a kill at that moment would find the tree.
    std::function<void(FakeHost&)> on_call;
    // Runs inside pause, as the user would act while the updater waits.
    std::function<void(FakeHost&)> on_pause;
    // Runs at the first started_program_ended, as another program would act while the
    // updater waits for the started one.
    std::function<void(FakeHost&)> while_started;

    Calls calls;                   // "name(arg, arg)" in call order
    std::vector<Text> messages;    // message texts shown
    std::vector<Text> opened;      // what shell_execute handed the shell, in order
    std::vector<Choices> choices;  // the choices of each box, as message_box was given them
    int exit_code = -1;

    // Helpers for the tests.
    void add_file(const Text& path, const Bytes& data = Bytes()) { files[path] = data; }
    bool has_file(const Text& path) const { return files.count(path) != 0; }
    int count_calls(const Text& prefix) const;
    // The calls without process_events, for sequences where only the pumping differs.
    std::vector<Text> calls_without_events() const;
    // Running processes of that executable path, compared without regard to case.
    int running_count(const Text& exe_path) const;
    // How many times each operation has been called, by name.
    std::map<Text, int> call_counts() const;

    Text run_directory() override;
    const char* program_suffix() override { return suffix; }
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
    bool held_file_is_named();
    // Records the call and tells whether it is to fail.
    bool record(const Text& call);
    bool store(const Text& path, const Bytes& data, bool fault);
    Bytes held_bytes_;
    bool has_started_ = false;
    int started_process_ = -1;  // index into processes, with started.runs
    std::map<Text, int> counts_;
    void (*cleanup_)() = nullptr;
    bool cleaned_up_ = false;
};

// A minimal PE image that the executable check accepts, with payload appended.
Bytes fake_pe_image(const Bytes& payload = "new build");

// The job file text for the given plain values, hex-coded as the writing application does.
Text job_file_text(const std::vector<std::pair<Text, Text>>& plain_keys_and_values);

}  // namespace tsj
