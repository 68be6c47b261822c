// The texts that every stage of one update run uses, formed by the job check.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "job/build_check.h"

namespace tsj {

struct RunContext {
    Text job_file_path;
    Text download_url;
    Text target_name;
    Text staging_dir;      // ends with one backslash
    // target_name and a short hash of the target's full path: two applications of the same
    // name in two folders never share a staged file or a lock.
    Text staging_key;
    Text staged_download_path;
    Text display_name;
    Text fail_page;
    BuildWanted wanted;  // the job's digest and the file that holds its signature
    // A job that asks the updater to find the newest build itself: the release feed's
    // address and the running build's version.
    Text feed_url;
    Text current_version;
    // The longest download taken; a feed's build must be exactly as long.
    std::uint64_t build_size = kMaxBuildBytes;

    // Formed anew at each use, as the stages use them.
    Text staged_exe_path() const { return staging_dir + staging_key + ".exe"; }
    Text target_path(Host& host) const { return host.run_directory() + "\\" + target_name + ".exe"; }
    // The new build beside the target, under a name of the updater's own, until the one
    // rename that puts it in the target's place.
    Text new_build_path(Host& host) const { return host.run_directory() + "\\" + target_name + ".tolvan_new"; }
    // What the release check keeps for this target across runs.
    Text feed_state_path() const { return staging_dir + staging_key + ".feed"; }
    // The file that tells whether the updater's folder lets it create, rename and delete.
    Text probe_path(Host& host) const { return host.run_directory() + "\\" + target_name + ".tolvan_probe"; }
};

}  // namespace tsj
