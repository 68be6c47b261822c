// The Win32 host: each operation with the Win32 calls that its contract in host.h names.
// Only Windows builds compile the files of this folder.
#pragma once

#include "host/host.h"

namespace tsj {

class Win32Host : public Host {
public:
    // Platform start: takes the run directory from the module path and makes it current.
    Win32Host();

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
    // In http_win32.cpp.
    Bytes http_read_file(const Text& url) override;
    Text last_fetch_summary() override;
    bool is_executable_image(const Bytes& data) override;
    Text sha256_hex(const Bytes& data) override;

private:
    Text run_directory_;
    void (*cleanup_)() = nullptr;
    bool cleaned_up_ = false;
    void* window_ = nullptr;  // HWND; kept opaque so this header needs no <windows.h>
};

}  // namespace tsj
