// The file remover.
#pragma once

#include <vector>

#include "host/host.h"

namespace tsj {

using PathList = std::vector<Text>;

// Makes sure that every listed file is gone. For an existing file whose name ends in ".exe"
// (lower case) and with end_processes true, count passes of ending the processes that run
// that very file come first; then up to 100 delete attempts; after 100 failures, a hidden command
// interpreter started to delete it later. Every pass is followed by one process_events, and
// every entry by one more. Nothing is reported.
void remove_files(Host& host, const PathList& list, bool end_processes = true, int count = 10);
// The same for the one file at path, which needs no list to be made for it.
void remove_file(Host& host, const Text& path, bool end_processes = true, int count = 10);

// count passes, each ending at most one process that runs the file at path, each followed by
// one process_events. All passes run, whether processes were found or not. Gives how many
// processes were ended.
int end_processes_of(Host& host, const Text& path, int count);

// Deletes a file of the updater's own (never the target), with the remover's 100 attempts,
// no ending step, and the command interpreter as the last resort: true once it is gone.
bool delete_own_file(Host& host, const Text& path);

// The part of path after its last backslash, read in the platform's code page: the trail
// byte of a double-byte character is never taken for a backslash. Empty when path holds no
// backslash or ends with one.
Text file_name_of(Host& host, const Text& path);

}  // namespace tsj
