// The POSIX host in a folder of its own, for the targets that read job files as the updater
// does: the run directory and the user's data folder lie in one temporary folder, removed
// when the target ends, and nothing is ever shown, opened or started.
#pragma once

#include <vector>

#include "host/posix/host_posix.h"

namespace tsj {

class SandboxHost : public PosixHost {
public:
    SandboxHost();
    ~SandboxHost() override;

    Text run_directory() override { return app_folder_; }
    Text special_folder(int index) override;
    void shell_execute(const Text& target) override;
    BoxAnswer message_box(const Text& message, const Text& title) override;
    void process_events() override { ++events; }

    // The job file as the updater finds it: content, or none at all.
    void write_job(const Bytes& content);
    void remove_job();
    Text job_file_path() { return app_folder_ + "\\tolvan_sj.ini"; }

    // What the job logic asked for since the last clear().
    std::vector<Text> shell_calls;
    int message_boxes = 0;
    unsigned long events = 0;
    void clear();

private:
    Text root_, app_folder_, data_folder_;
};

// One per process: the target's inputs all run in the same folders.
SandboxHost& sandbox_host();

}  // namespace tsj
