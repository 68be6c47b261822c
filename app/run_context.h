// The texts that every stage of one update run uses, formed by the job check.
#pragma once

#include "host/host.h"

namespace tsj {

struct RunContext {
    Text job_file_path;
    Text download_url;
    Text target_name;
    Text staging_dir;  // ends with one backslash
    Text staged_download_path;
    Text display_name;
    Text fail_page;

    // Formed anew at each use, as the stages use them.
    Text staged_exe_path() const { return staging_dir + target_name + ".exe"; }
    Text target_path(Host& host) const { return host.run_directory() + "\\" + target_name + ".exe"; }
};

}  // namespace tsj
