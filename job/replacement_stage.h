// The replacement stage: put the checked new build beside the target, tell the user, end the
// old program, and put the new build in its place in one rename; when that cannot be done,
// leave the old program as it was and send the user to the download page.
#pragma once

#include "host/host.h"
#include "job/run_context.h"

namespace tsj {

// Does nothing when no staged executable exists. The run finishes after it either way.
void run_replacement_stage(Host& host, RunContext& context);

// The replacement failure message, then the job's download page when it is a web address.
void show_replacement_failure(Host& host, RunContext& context);

// The message after a way back that could not be made, naming kept_name (the old build's file
// beside the target) when it stays there, then the job's download page as above.
void show_rollback_failure(Host& host, RunContext& context, const Text& kept_name);

// Puts source in target's place in one rename, tried as often as the remover deletes: a
// program that was just ended may hold its image a moment longer.
bool swap_in(Host& host, const Text& source, const Text& target);

// path in double quotes: a command line whose first token it is, blanks and all.
Text quoted(const Text& path);

}  // namespace tsj
