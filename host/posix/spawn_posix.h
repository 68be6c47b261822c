// Starting programs from an argument vector, without a shell.
#pragma once

#include <vector>

#include "host/host.h"

namespace tsj {

// Starts argv[0] (a path when it holds '/', else looked up in PATH) with argv as its
// arguments, in this process's environment and current folder. hidden sends its standard
// input and output to /dev/null. No descriptor beyond the standard three reaches the child,
// as Windows children inherit no handle here. Gives the child's pid, or -1 when it could not
// be started (the program missing or not executable included). An error_fd (output_fd) of 0
// or more becomes the child's standard error (output).
int spawn_program(const std::vector<Text>& argv, bool hidden, int error_fd = -1,
                  int output_fd = -1);

// Blocks until the child pid ends and reaps it. Gives its exit status, or -1 when it was
// ended by a signal or could not be waited for.
int wait_for_child(int pid);

// Reaps pid when it has ended; true then (or when it is not a child of ours any more).
bool reap_if_ended(int pid);

// The path of program found in PATH, or the empty text.
Text find_in_path(const Text& program);

}  // namespace tsj
