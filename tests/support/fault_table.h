// What the fault table shares over every host it runs on: the jobs it runs, the cases it
// walks, and what a run must leave whatever failed. A run is checked from what it left on
// disk and in the process table, so that the fake's tree and a real folder are judged alike.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "host/host.h"
#include "tests/support/fault_schedule.h"

namespace tsj {

// How the job asks for the new build, and how that build starts. A feed job names the
// publisher's signed feed, which names the build.
enum class Variant { kPlain, kPinned, kConfirming, kExitingAtOnce, kFeed };
inline constexpr Variant kVariants[] = {Variant::kPlain, Variant::kPinned, Variant::kConfirming,
                                        Variant::kExitingAtOnce, Variant::kFeed};
// ", digest pinned" and the like, to follow a case's name; empty for the plain job.
const char* variant_name(Variant variant);
// The job waits for the new build's start to be confirmed.
bool waits_for_start(Variant variant);

// The job's plain keys: the build at url installed as target_name, with digest (the new
// build's SHA-256) where the variant pins it; for a feed job, url is the feed's, and the
// running build's version is kFeedRunningVersion.
std::vector<std::pair<Text, Text>> job_keys(Variant variant, const Text& url,
                                            const Text& target_name, const Text& digest);

// The version that a feed job says runs; the feeds of the tables offer a newer one.
inline constexpr char kFeedRunningVersion[] = "1.0";

struct FaultCase {
    Text operation;
    Fault fault;
    // "write_file at call 3", "delete_file from call 2".
    Text name() const;
};

// Every operation that the clean run called and that can fail, at each of its first max_n
// calls and from each of them on. Past some tens, the calls of one operation are the passes of
// one loop (1000 endings, 100 deletes), where one more failure shows nothing new.
std::vector<FaultCase> fault_cases(const std::map<Text, int>& clean_run_counts, int max_n = 50);

// Where a run works. Paths are as the check finds them: file paths are folder, one
// separator ('\\' or '/'), name.
struct RunLayout {
    Text run_dir;         // the updater's folder, which holds the target
    Text staging_folder;  // the application-data folder's "tolvan"
    Text target;
    Text old_beside_target;  // the old build kept beside the target
    Text elsewhere;          // a file of the user's outside both folders
    Bytes old_build, new_build, elsewhere_bytes;
};

// What a run left.
struct RunOutcome {
    int exit_code = -1;
    // Every file that the check can see: the two folders' and the user's file elsewhere,
    // whatever else the run may have written beside them.
    std::map<Text, Bytes> files;
    bool target_runs = false;             // an instance of the target runs
    bool other_program_runs = false;      // the program of the target's name in another folder
    bool swap_tried = false;              // replace_file was called
    bool unchanged_check_failed = false;  // held_file_unchanged was made to fail
    bool new_build_fails = false;         // the new build never confirms its start
    Text log;                             // the run's log, to explain a failure
};

// What is wrong with outcome, one line each; empty when the run left a whole old or a whole
// new program, nothing of the updater's own, nothing touched outside its two folders and
// exit code 0.
Text unsound(const RunLayout& layout, const RunOutcome& outcome);

}  // namespace tsj
