// The run log: one line per step of a run, with the cause of a failure, appended to a file in
// the user's staging folder that support can read. Writing it never changes what the run does;
// a log that cannot be written is skipped.
#pragma once

#include "host/decimal.h"
#include "host/host.h"
#include "host/joined_text.h"

namespace tsj {

// The file's bound: older lines go first.
constexpr unsigned long kRunLogLimit = 64 * 1024;

// Starts the log of this run. Lines logged before log_file() is known are kept in memory and
// written once it is.
void log_begin(Host& host);
// Where the lines go from now on; an empty path drops them (no staging folder was found).
// Given the tag of the run's folder, every line of the run ends with " [tag]", so that the
// runs of two applications of one name, which share one log, are told apart line by line.
void log_file(Host& host, const Text& path, const Text& tag = Text());
// One line: "YYYY-MM-DD HH:MM:SS step details", and the folder's tag when there is one.
void log_step(Host& host, const char* step, const Text& details);
// The same for a literal text: one call where each use would otherwise build a text.
void log_step(Host& host, const char* step, const char* details);
// The same for details made of parts, joined: log_step(host, "record", {"version ", v}).
void log_step(Host& host, const char* step, TextParts details);
// The run's last line, "result <word>", written once: a later call is ignored.
void log_result(Host& host, const char* word);
// Whether the run has logged its result.
bool log_has_result();

// An address with any "user:password@" taken out, for the log.
Text without_credentials(const Text& url);

// A program's exit code in decimal and in hex, "3221225477 (0xC0000005)": Windows' crash
// codes are known by their hex form, Linux's 128 + signal by its decimal one.
Text exit_code_text(unsigned long code);

// Seconds since 1970-01-01 UTC as "YYYY-MM-DD HH:MM:SS UTC", for a feed's times.
Text utc_time_text(std::uint64_t seconds);

}  // namespace tsj
