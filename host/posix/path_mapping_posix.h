// How the POSIX host reads the Windows-style paths of the job logic, and how it gives paths
// back.
//
// In: both '\' and '/' separate components, so a folder the host gave out ("/opt/app") joined
// with "\" and a name reaches the same file as the POSIX path would. A drive prefix ("C:",
// any letter) stands for the root of the file system, since Linux has one tree and no
// drives: "C:\a\b" is "/a/b", "C:" alone is "/". Anything else stays relative and resolves
// against the current directory, which the host makes the run directory at start-up. A
// Linux file name that holds a backslash cannot be reached through this mapping, with one
// exception: a folder the host gave out (its run directory, its application-data folder)
// whose name holds a backslash is registered with keep_verbatim, and a path that starts with
// it keeps that part as it is, mapping only the separators the job logic joined after it.
// Without that, an updater in "x\y" would read and replace the files of "x/y".
//
// Out: the host gives out POSIX paths as they are ("/opt/app"); where the contract asks for
// a folder ending with a backslash, the one separator it appends is a backslash
// ("/home/u/.local/share\"), which the job logic expects and the mapping in reads back.
#pragma once

#include "host/host.h"

namespace tsj {

Text to_posix_path(const Text& windows_style);

// Registers a POSIX folder that the host gives out, for to_posix_path to keep as it is; one
// without a backslash needs no registering and is ignored.
void keep_verbatim(const Text& posix_folder);

// posix_folder with its trailing '/'s replaced by one backslash; "/" gives "\".
Text with_trailing_backslash(const Text& posix_folder);

}  // namespace tsj
