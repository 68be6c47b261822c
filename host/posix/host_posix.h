// The POSIX (Linux) host. It speaks the same Windows-style texts as the Win32 host at its
// boundary so that the job logic is the same on both platforms; the mapping is stated in
// path_mapping_posix.h and beside each operation in host_posix.cpp.
#pragma once

#include "host/host.h"

namespace tsj {

class PosixHost final : public Host {
public:
    // Platform start: takes the run directory from /proc/self/exe and makes it current.
    PosixHost();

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
    void shell_execute(int operation, const Text& target) override;
    int message_box(const Text& message, unsigned flags, const Text& title) override;
    void process_events() override;
    void register_cleanup(void (*cleanup)()) override;
    void run_hidden_window(void (*on_create)(Host&)) override;
    void start_self_removal() override;
    void exit_program(int code) override;
    // In http_posix.cpp.
    Bytes http_read_file(const Text& url) override;
    bool is_executable_image(const Bytes& data) override;
    Text sha256_hex(const Bytes& data) override;

private:
    Text run_directory_;
    void (*cleanup_)() = nullptr;
    bool cleaned_up_ = false;
};

}  // namespace tsj
