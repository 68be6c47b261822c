// A recording fake host for the job logic's unit tests: an in-memory file tree, scripted
// processes with their windows, scripted downloads, and every call recorded in order.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace tsj {

class FakeHost final : public Host {
public:
    struct Process {
        Text exe_name;      // file name without folder, e.g. "app.exe"
        Text window_title;  // title of a top-level window it owns; empty for none
        bool terminable = true;
        bool running = true;
    };

    // State the tests set up and inspect.
    Text run_dir = "C:\\app";
    Text app_data = "C:\\Users\\u\\AppData\\Roaming\\";  // special_folder(8)
    std::map<Text, Bytes> files;
    std::set<Text> folders;
    std::map<Text, unsigned> attributes;
    std::set<Text> undeletable;      // delete_file fails; so does renaming or moving them away
    std::set<Text> unwritable;       // write_file fails
    std::set<Text> uncreatable;      // create_directory fails
    std::set<Text> rename_fails;     // rename_file fails for these sources
    std::set<Text> move_fails;       // move_file fails for these sources
    std::set<Text> copy_fails;       // copy_file fails for these sources
    std::map<Text, Bytes> downloads; // http_read_file; other addresses give empty bytes
    Text fetch_summary;              // last_fetch_summary, as is
    std::vector<Process> processes;
    // Runs inside message_box, as the user would act while a box is open.
    std::function<void(FakeHost&)> on_message_box;

    std::vector<Text> calls;         // "name(arg, arg)" in call order
    std::vector<Text> messages;      // message texts shown
    int exit_code = -1;

    // Helpers for the tests.
    void add_file(const Text& path, const Bytes& data = Bytes()) { files[path] = data; }
    bool has_file(const Text& path) const { return files.count(path) != 0; }
    int count_calls(const Text& prefix) const;
    // The calls without process_events, for sequences where only the pumping differs.
    std::vector<Text> calls_without_events() const;
    int running_count(const Text& exe_name) const;

    Text run_directory() override;
    bool file_exists(const Text& path) override;
    bool create_directory(const Text& path) override;
    bool delete_file(const Text& path) override;
    bool rename_file(const Text& old_path, const Text& new_path) override;
    bool move_file(const Text& source, const Text& target) override;
    bool write_file(const Text& path, const Bytes& data) override;
    bool set_file_attributes(const Text& path, unsigned attributes) override;
    Text read_ini_value(const Text& file, const Text& section, const Text& key,
                        const Text& default_value) override;
    Text special_folder(int index) override;
    bool terminate_process(const Text& name) override;
    bool run_program(const Text& command_line, bool wait, int show_mode) override;
    bool copy_file(const Text& source, const Text& target) override;
    bool start_delete_process(const Text& path) override;
    void shell_execute(int operation, const Text& target) override;
    int message_box(const Text& message, unsigned flags, const Text& title) override;
    void process_events() override;
    void register_cleanup(void (*cleanup)()) override;
    void run_hidden_window(void (*on_create)(Host&)) override;
    void start_self_removal() override;
    void exit_program(int code) override;
    Bytes http_read_file(const Text& url) override;
    Text last_fetch_summary() override;
    bool is_executable_image(const Bytes& data) override;
    Text sha256_hex(const Bytes& data) override;

private:
    void record(const Text& call) { calls.push_back(call); }
    void (*cleanup_)() = nullptr;
    bool cleaned_up_ = false;
};

// A minimal PE image that the executable check accepts, with payload appended.
Bytes fake_pe_image(const Bytes& payload = "new build");

// The job file text for the given plain values, hex-coded as the writing application does.
Text job_file_text(const std::vector<std::pair<Text, Text>>& plain_keys_and_values);

}  // namespace tsj
