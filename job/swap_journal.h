// The swap of a build of several files, kept as a rollback journal is: what will change is on
// the disk before the first change, and whoever runs next for the target finishes or undoes
// what a run left before it does anything else.
//
// The staging folder holds, for the target's staging key KEY:
// - KEY.set: the run's list of the set's files, written before the first fetch and removed
//   once the run is done with the set, so that what a killed run left is always known;
// - KEY.N.tolvan: entry N of the list as fetched and checked;
// - KEY.swap: the journal, the same list, written right before the first rename and removed
//   once the folder holds a whole set again: while it exists the folder may hold a mix;
// - KEY.files: the files (and digests) of the set the updater installed last.
// Beside each changed file P stand P.tolvan_new (the new bytes) and P.SUFFIX (a copy of the
// old ones, SUFFIX as the kept old build's) until the swap is finished or undone.
//
// Each of these files is "tolvan_sj swap 1", then a line "OLD NEW PATH" for each entry (OLD
// the file's SHA-256 before, NEW after, each 64 lower-case hex digits or 64 '-' where there
// is no file; PATH relative, with backslashes), then "end", each line ended by LF.
#pragma once

#include <cstddef>
#include <vector>

#include "host/host.h"
#include "job/run_context.h"

namespace tsj {

// One file that a set's swap may change. old_digest == new_digest: it stays as it is.
struct SwapEntry {
    Text path;                        // relative to the updater's folder, with backslashes
    Text old_digest;                  // empty: no file there before
    Text new_digest;                  // empty: the swap removes it
    const BuildFile* file = nullptr;  // where it is fetched; none for a list read back
    // Its place in the updater's folder, and the new bytes and the kept copy beside it
    // (locate_entries).
    Text at, fresh, kept;
};
using SwapEntries = std::vector<SwapEntry>;

enum class SwapFile { list, journal, manifest };
Text swap_file_path(const RunContext& context, SwapFile which);
// Where entry index of the list is staged.
Text staged_set_file(const RunContext& context, std::size_t index);
// The folder part of a relative path ("" for a file at the folder's root).
Text parent_of(const Text& relative);
// The probe of the updater's folder, or of one of its subfolders, that tells whether files of
// the updater's own can be made there.
Text probe_in(const RunContext& context, const Text& folder);
// A path of the set in the updater's folder.
Text set_file_path(Host& host, const Text& relative);
// Fills each entry's at, fresh and kept.
void locate_entries(Host& host, SwapEntries& entries);

// A line of the set's log: what, then path, then with error ", error " and the system's code.
void log_about(Host& host, const char* step, const char* what, const Text& path,
               bool error = false);

// The SHA-256 of the file at path, or the empty text: *known tells no file (true) from one
// that cannot be read (false).
Text digest_at(Host& host, const Text& path, bool* known);

// The list as its file holds it (the manifest without the files removed);
// read_swap_entries gives false for anything else (a cut or damaged file).
Bytes swap_entries_text(const SwapEntries& entries, SwapFile which);
bool read_swap_entries(const Bytes& text, SwapEntries* entries);
// The list in the staging folder, located: false when it cannot be read or is damaged.
bool read_swap_file(Host& host, const RunContext& context, SwapFile which, SwapEntries* entries);

// The entries put in place in their order (the new bytes over P, a removed file moved to its
// kept name), each new file only with its checked bytes: true when all are. False at the
// first that cannot be, with the system's error in the log.
bool swap_set_forward(Host& host, const SwapEntries& entries);
// The entries put back in reverse order from the kept copies, each entry's own files removed
// once it holds its old bytes again: true when every entry does.
bool swap_set_back(Host& host, const SwapEntries& entries);
// The set is in place: the manifest written, and every file of the updater's own for it
// removed, the journal last.
void finish_set_forward(Host& host, const RunContext& context, const SwapEntries& entries);
// The old set is back, or was never changed: the staged files, the probes of the set's
// folders, the list and the journal go.
void finish_set_back(Host& host, const RunContext& context, const SwapEntries& entries);

// Finishes the set that an earlier run for this target left, before anything else of the
// run. A list alone, with no start of the new set to judge, is a run ended before its swap:
// its files of the updater's own go, and the run goes on (true). Else, after the target's
// instances are asked to close and ended (they run a mix, or a new set that has not confirmed
// its start), the set is completed forward when its start was confirmed, or when a journal is
// left, no start waits unconfirmed and every new file is there (in place or beside it, by
// digest); else it is undone from the kept copies. The run then ends with that result
// ("updated", "rolled_back" after an unconfirmed start, else "replace_failed"), the program
// started where the job is not quiet (false). False also, with "stage_failed", when it cannot
// be finished now: everything stays for the next run.
bool finish_interrupted_swap(Host& host, RunContext& context);

}  // namespace tsj
