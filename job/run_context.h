// The texts that every stage of one update run uses, formed by the job check.
#pragma once

#include "host/host.h"
#include "job/build_check.h"
#include "job/job_file.h"

namespace tsj {

struct RunContext {
    Text job_file_path;
    Job job;  // the job file as read once at the start
    Text download_url;
    Text target_name;
    Text staging_dir;      // ends with one backslash
    // A short hash of the target's full path: it tags the run's log lines, and the staging
    // key is target_name, '-' and it, so that two applications of the same name in two
    // folders never share a staged file or a lock.
    Text folder_tag;
    Text staging_key;
    Text staged_download_path;
    Text display_name;
    Text fail_page;
    BuildWanted wanted;  // the job's digest and signature

    // Formed anew at each use, as the stages use them.
    Text staged_exe_path() const { return staging_dir + staging_key + ".exe"; }
    Text target_path(Host& host) const { return host.run_directory() + "\\" + target_name + ".exe"; }
    // The new build beside the target, under a name of the updater's own, until the one
    // rename that puts it in the target's place.
    Text new_build_path(Host& host) const { return host.run_directory() + "\\" + target_name + ".tolvan_new"; }
    // The file that tells whether the updater's folder lets it create, rename and delete.
    Text probe_path(Host& host) const { return host.run_directory() + "\\" + target_name + ".tolvan_probe"; }
};

}  // namespace tsj
