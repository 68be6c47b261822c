// The job file that the updated application writes beside the updater.
#pragma once

#include <string_view>

#include "host/host.h"

namespace tsj {

inline constexpr char kJobFileName[] = "tolvan_sj.ini";
// The largest job file read: a job is a few KB, a 4096-bit signature in its coded form 2 KB.
inline constexpr unsigned long kJobFileLimit = 1024 * 1024;
inline constexpr char kJobSection[] = "general";
// kJobSection as the job file holds it, hex-coded.
inline constexpr char kCodedJobSection[] = "67656E6572616C";
inline constexpr char kKeyDownloadUrl[] = "site_2_down";
inline constexpr char kKeyTargetName[] = "name_2_write_noext";
inline constexpr char kKeyDisplayName[] = "name_2_show";
inline constexpr char kKeyFailPage[] = "page_2_open_when_fail";
// Optional: the new build's SHA-256 as 64 hexadecimal digits, either case.
inline constexpr char kKeySha256[] = "sha256_2_verify";
// Required by a build that carries a public key: the new build's signature as hexadecimal
// digits, either case (so the stored value is the hex form of those digits).
inline constexpr char kKeySignature[] = "sig_2_verify";
// Optional: the seconds, 1 to 120 in decimal digits, that the new build has to confirm that
// it started well before the old build is put back.
inline constexpr char kKeyHealthySeconds[] = "wait_2_healthy";
inline constexpr int kMostHealthySeconds = 120;
// In place of "site_2_down": the release feed's address, and the running build's version
// that the feed's is compared with.
inline constexpr char kKeyFeedUrl[] = "feed_2_check";
inline constexpr char kKeyCurrentVersion[] = "version_2_compare";
// Optional: "1" for a machine without a user at the screen: no notice, the build installed
// once the program is not running, nothing asked to close or ended.
inline constexpr char kKeyQuiet[] = "mode_2_quiet";
// Optional: "1" for a window with the download's progress and Cancel, once it has lasted
// about two seconds.
inline constexpr char kKeyProgress[] = "show_2_progress";
// A feed job's hours between two requests of the feed, 1 to kMostCheckHours; absent: at
// every run.
inline constexpr char kKeyCheckHours[] = "check_2_hours";
inline constexpr int kMostCheckHours = 8760;

// The value of wait_2_healthy: 0 for an empty one, -1 for anything but 1 to 120.
int healthy_seconds_of(const Text& value);

// The job as one read of its file gave it, at the start of the run. Every key the run uses
// comes from here: the application may write its next job while this run's notice is up, and
// a key read later would belong to that job.
struct Job {
    bool read = false;  // false: the file could not be read, and no key of it is known
    Bytes entries;      // read_ini_section's entries of the coded section
};

// Reads the job file at path once (see Host::read_ini_section).
Job read_job(Host& host, const Text& path);

// The decoded value of key (in plain text, coded here) in the job. An absent key, an empty
// stored value, or a stored value equal to default_value gives that value unchanged; a key
// line without '=' counts as absent. The stored value is taken as stored_job_value gives it.
Text read_job_setting(Host& host, const Job& job, std::string_view key,
                      std::string_view default_value = {});

// The stored value of coded_key (a key's hex form) in the job, before hex decoding, without
// one pair of enclosing quotes, double or single, and never cut: false for an absent key, and
// for a first key line without '=', which holds no value.
bool stored_job_value(const Job& job, const Text& coded_key, Text* value);

// Whether the file at path still holds the job that was read from it.
bool job_unchanged(Host& host, const Text& path, const Job& job);

}  // namespace tsj
