// The host's terminate_process as it stood before a pass asked each process only what can
// have changed: the same processes ended, found by a walk that read every process's state
// and executable (Linux) or took a toolhelp snapshot (Windows) on every pass. Kept as it
// stood then, so that today's remover is timed against it in the same run on the same
// machine, rather than against a figure from another day.
#pragma once

#include <string>

namespace tsj_bench {

// path is the target as the job logic names it (Windows-style); true when a process was
// ended.
bool terminate_before(const std::string& path);

}  // namespace tsj_bench
