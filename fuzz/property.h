// What the targets share: how a broken property is reported, and the rules a path that the
// job logic builds from a job's name must keep, modelled here on what Windows and the POSIX
// host do rather than on the job logic's own checks, so that the two can disagree.
#pragma once

#include "host/ascii_text.h"
#include "host/host.h"

namespace tsj {

// Prints what broke, with the text that broke it, and aborts so that libFuzzer keeps the input.
[[noreturn]] void property_failed(const char* what, const Text& detail);

// True when Windows opens a device instead of a file for this last component of a path: the
// part before its first dot, without the blanks that end it, is a device's name in any case.
// Wine opens NUL for "nul .exe" and "NUL . .x.exe" alike, but a file for " NUL.exe".
bool windows_opens_device(const Text& leaf);

// Aborts unless path is folder, a backslash and one plain last component that names a file
// in that folder, both as Windows reads the text and as the POSIX host maps it; folder may end
// with its backslash already.
void require_file_in(const Text& path, const Text& folder);

// The text cut at its first zero byte, as a C string would carry it.
Text up_to_zero(const Text& text);

// True when text begins with "http://" or "https://" in any case and goes on past it: the
// only addresses the updater may fetch or hand to the shell.
bool is_http_address(const Text& text);

}  // namespace tsj
