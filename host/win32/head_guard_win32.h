// What ends a response head that Wine's WinINet reads without end. Its send call keeps every
// header line in memory until the blank line comes, at tens of megabytes a second for a
// server that never sends one, and neither its time-outs nor a close of the request handle
// end that call; no query of the head answers while the call runs. So the fetch watches what
// the call makes the process hold, and ends the call by cutting the connection under it.
#pragma once

#include <cstdint>

namespace tsj {

// The private memory the process has committed (PagefileUsage, which Windows never trims as
// it trims a working set); 0 when it cannot be read.
std::uint64_t committed_bytes();

// Shuts down every connected TCP socket of the process, so that a WinINet call blocked on one
// returns. The updater opens no socket of its own: each is WinINet's, of a fetch that has been
// given up (at most a connection kept for reuse goes with it, which WinINet opens anew).
void cut_connections();

}  // namespace tsj
