// The download and replacement of a build of several files (context.build_files): only the
// files that differ from the folder's are fetched, all of them are checked and put beside
// their places before anything is ended, and the swap is one step under the journal
// (swap_journal.h), with the notice, the ending and the wait as for one file.
#pragma once

#include "host/host.h"
#include "job/run_context.h"

namespace tsj {

// The whole run of a set after the release check, to its result: the preflight (every folder
// of the set takes files of the updater's own, no file to change is read-only, no path
// leaves the folder through a link or reparse point), the fetches, the placing, then
// install_placed_build. A file the set no longer has is removed when the last set the
// updater installed had it and it still holds the bytes put there.
void run_set_update(Host& host, RunContext& context);

}  // namespace tsj
