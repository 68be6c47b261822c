// One pass of the system calls that ending a program by name makes on this platform, with
// nothing of the updater's around them: the floor that the remover's passes are held to.
#pragma once

namespace tsj_bench {

// Looks for name as the host would and ends nothing; true when something answered to it,
// so that the caller can tell its "nothing to end" name is free.
bool bare_pass(const char* name);

}  // namespace tsj_bench
