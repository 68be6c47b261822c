// The job's rules that the job header (tools/tolvan_sj_job.h) applies too, in the writing
// application and in `tolvan_sj_job`: the updater runs the header's own functions, so that
// a job the header writes is never one that the updater reads otherwise.
#pragma once

#include <string_view>

#include "host/host.h"

namespace tsj {

// True when name can only name a file inside the folder it is joined to: not empty, not
// "." or "..", no path separator, drive colon, control byte or character that Windows
// forbids in file names, no trailing dot or blank, no device name (CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9, in any case and with any extension), and not the updater's
// own name.
bool is_plain_file_name(std::string_view name);

// True when path, relative to the updater's folder with '/' between its parts, may name a file
// of a build of several files: 1 to 8 parts, each a plain file name, at most 200 bytes of
// printable ASCII, and no part that is one of the updater's own names (tolvan_sj..., a
// ".tolvan" ending or the kept old build's).
bool is_build_path(std::string_view path);

// True when two paths of one build cannot both be its files: equal but for the case of ASCII
// letters, or one a folder of the other.
bool build_paths_clash(std::string_view a, std::string_view b);

// True for 1 to 4 decimal numbers of 1 to 9 digits separated by dots ("2", "2.0.3.1").
bool is_version_text(std::string_view text);

// The 8 lower-case hex digits that tell the target at path from every other one: its lock,
// its staged files and its log lines carry them. With fold_case (Host::folds_letter_case)
// two spellings of path that differ only in the case of ASCII letters give one tag.
Text path_tag(std::string_view path, bool fold_case);

}  // namespace tsj
