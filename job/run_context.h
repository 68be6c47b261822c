// The texts that every stage of one update run uses, formed by the job check.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host.h"
#include "job/build_check.h"
#include "job/job_file.h"

namespace tsj {

// One file of a build of several files, as a release feed names it and the release check has
// checked it: the set is installed as one step, or not at all.
struct BuildFile {
    Text path;  // relative to the updater's folder, with backslashes
    Text url;   // where it is fetched
    std::uint64_t size = 0;
    Text sha256;  // 64 lower-case hex digits
};

struct RunContext {
    Text job_file_path;
    Job job;  // the job file as read once at the start
    Text download_url;
    Text target_name;
    // The target's ending: the system's (host.h, program_suffix), or ".exe" for a Linux
    // program still named so (check_job).
    Text target_suffix;
    Text staging_dir;  // ends with one backslash
    // A short hash of the target's full path: it tags the run's log lines, and the staging
    // key is target_name, '-' and it, so that two applications of the same name in two
    // folders never share a staged file or a lock.
    Text folder_tag;
    Text staging_key;
    Text staged_download_path;
    Text display_name;
    Text fail_page;
    BuildWanted wanted;  // the job's digest and signature
    // What the download stage checked and staged, for the replacement stage to place: those
    // bytes, not the staged file, go beside the target, so that nothing changed in the
    // staging folder since can reach it. Freed once they are there.
    CheckedBuild build;
    // How long the new build has to confirm that it started well; 0: no such check.
    int healthy_seconds = 0;
    // No one is at the screen: nothing is shown, asked or ended (the job's mode_2_quiet).
    bool quiet = false;
    // The job's show_2_progress: a long download shows its progress, with Cancel.
    bool show_progress = false;
    // The SHA-256 of the old build kept beside the target while the new one has yet to
    // confirm its start ("none" when there was none); empty before it is kept.
    Text kept_digest;
    // A job that asks the updater to find the newest build itself: the release feed's
    // address and the running build's version.
    Text feed_url;
    Text current_version;
    // The version the feed offered, once its build is to be fetched; the hours within which a
    // feed job asks the feed no more than once (0: at every run).
    Text offered_version;
    std::uint64_t check_hours = 0;
    Text release_notes;  // the feed's notes for the notice, UTF-8 with Windows' line ends
    // The longest download taken; a feed's build must be exactly as long.
    std::uint64_t build_size = kMaxBuildBytes;
    // A feed's build of several files, the target among them; empty for a build of one file.
    std::vector<BuildFile> build_files;

    // Formed anew at each use, as the stages use them.
    Text staged_exe_path() const { return staged_path(".exe"); }
    // While the updater waits it keeps the ".wait" file; the new build confirms its start
    // by renaming it to ".started" (tsj_job_confirm_started in the job header).
    Text confirmation_path(const char* suffix) const { return staged_path(suffix); }
    Text target_path(Host& host) const { return beside_target(host, target_suffix.c_str()); }
    // The new build beside the target, under a name of the updater's own, until the one
    // rename that puts it in the target's place.
    Text new_build_path(Host& host) const { return beside_target(host, ".tolvan_new"); }
    // The old build beside the target while the new one has yet to confirm its start.
    Text old_build_path(Host& host) const;
    // What the release check keeps for this target across runs.
    Text feed_state_path() const { return staging_dir + staging_key + ".feed"; }
    // The file that tells whether the updater's folder lets it create, rename and delete.
    Text probe_path(Host& host) const { return beside_target(host, ".tolvan_probe"); }

    // target_name and suffix in the updater's folder; staging_key and suffix in the staging
    // folder. Out of line, so that each use costs a call and no more.
    Text beside_target(Host& host, const char* suffix) const;
    Text staged_path(const char* suffix) const;
};

}  // namespace tsj
