// The real machine that the fault table runs over, one implementation per platform: folders of
// the test's own, the programs it starts, and what a run left there. Paths are the platform's
// own ("/tmp/x/app.exe", "C:\\x\\app.exe"), which the real host takes as they are.
#pragma once

#include <map>
#include <vector>

#include "host/host.h"

namespace tsj::test {

// The platform's separator, for joining names to the folders here.
extern const char kSeparator;

// A fresh, empty folder for this test process.
Text make_scratch_folder();
void remove_tree(const Text& folder);
void remove_file(const Text& path);
bool make_folder(const Text& folder);
bool put_file(const Text& path, const Bytes& data);
Bytes whole_file(const Text& path);  // "<missing>" when it cannot be read
bool missing(const Text& path);
// A file of the build tree (given as a Linux path) as the test's platform reaches it.
Text build_tree_path(const char* linux_path);
// The current user's application-data folder as the host will find it: folder, where the
// platform lets a test choose it (Linux: XDG_DATA_HOME), else the user's own (Wine's prefix).
Text use_application_data(const Text& folder);
void set_variable(const char* name, const char* value);  // a null value removes it
bool set_current_folder(const Text& folder);

// Every file under folder, by path; with name_prefix, only those whose name starts with it.
std::map<Text, Bytes> files_under(const Text& folder, const Text& name_prefix = Text());

// Starts exe with no arguments and gives its process id, or 0.
unsigned long start_program(const Text& exe);
// The ids of the processes whose executable lies inside folder (a replaced one counts): in
// the test's own folders, only programs that the test or the run under test started.
std::vector<unsigned long> programs_in(const Text& folder);
// Ends each of programs_in(folder) and waits for it.
void end_programs_in(const Text& folder);
// Collects what the test's own ended children left (their exit status, on Linux).
void reap_ended_children();

}  // namespace tsj::test
