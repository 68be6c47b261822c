// Starting programs from an argument vector, without a shell.
#pragma once

#include <vector>

#include "host/host.h"

namespace tsj {

// Starts the program at the path argv[0] with argv as its arguments, in this process's
// environment and current folder; nothing is looked up, so a name without a '/' fails.
// hidden sends its standard input and output to /dev/null. No descriptor beyond the
// standard three reaches the child, as Windows children inherit no handle here. Gives the
// child's pid, or -1 when it could not be started (the program missing or not executable
// included). An error_fd (output_fd, input_fd) of 0 or more becomes the child's standard
// error (output, input).
int spawn_program(const std::vector<Text>& argv, bool hidden, int error_fd = -1, int output_fd = -1,
                  int input_fd = -1);

// Blocks until the child pid ends and reaps it. Gives its exit status, or -1 when it was
// ended by a signal or could not be waited for.
int wait_for_child(int pid);

// Reaps pid when it has ended; true then (or when it is not a child of ours any more).
bool reap_if_ended(int pid);

// The updater's helpers (zenity, xmessage, xdg-open, rm) come from the system's own folders
// alone, in the order a default PATH gives them: the folders that only the administrator can
// write, where a distribution and a local install put such tools. PATH is not read for them:
// an empty or relative entry in it names the current folder, which is the updater's own, and
// anyone who may write there could put a program of a helper's name beside it.
constexpr const char* kSystemProgramFolders = "/usr/local/bin:/usr/bin:/bin";

// The path of program in the first of folders (separated by ':') that holds it as an
// executable regular file, or the empty text. Empty and relative folders are passed over:
// they would resolve against the current folder.
Text find_program(const Text& program, const char* folders);

// find_program in kSystemProgramFolders.
Text find_system_program(const Text& program);

}  // namespace tsj
