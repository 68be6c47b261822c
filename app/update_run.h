// The update run: job check, staging folder, the two stages, and the finish.
#pragma once

#include "host/host.h"
#include "host/publisher_names.h"
#include "job/run_context.h"

namespace tsj {

// Runs the whole update inside the window's creation event. Every path ends in finish_job;
// with a real host that ends the process, with a test host it returns.
void run_update(Host& host);

// Checks the job file and forms the run context. False when the run must finish at once:
// no job file, an empty download address, or a target name that is empty or not a plain
// file name.
bool check_job(Host& host, RunContext& context);

// The staging folder in the user's application-data folder, created one level deep when
// missing, else the run directory; ends with one backslash.
Text staging_folder(Host& host, const Text& folder_name = kStagingFolderName);

// True when the updater's folder lets the updater put a new build in the target's place:
// the target, when it exists, is not read-only, and a file of the updater's own can be made,
// renamed and deleted there. Leaves nothing behind.
bool folder_allows_replacement(Host& host, const RunContext& context);

// Removes what a run killed at any moment may have left beside the target: files of the
// updater's own, never the target itself.
void remove_own_leftovers(Host& host, const RunContext& context);

// Deletes the job file and hands the updater's executable to the self-removal, then ends the
// process with exit code 0. The real hosts never return from it. Given the job that the run
// read, a job file that no longer holds it is left in place (and logged).
void finish_job(Host& host, const Job* job = nullptr);

// Starts the self-removal and ends the process.
void remove_self(Host& host);

}  // namespace tsj
