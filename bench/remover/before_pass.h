// The host's terminate_process as it was before the ending step looked at the executable's
// path: the first process answering to the target's file name was ended, wherever its file
// lay. Kept as it stood then, so that the remover of today is timed against it in the same run
// on the same machine, rather than against a figure from another day.
#pragma once

namespace tsj_bench {

// name is the target's file name (no folder); true when a process was ended.
bool terminate_by_name_before(const char* name);

}  // namespace tsj_bench
