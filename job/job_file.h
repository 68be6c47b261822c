// The job file that the updated application writes beside the updater.
#pragma once

#include "host/host.h"

namespace tsj {

inline constexpr char kJobFileName[] = "tolvan_sj.ini";
inline constexpr char kJobSection[] = "general";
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

// The value of wait_2_healthy: 0 for an empty one, -1 for anything but 1 to 120.
int healthy_seconds_of(const Text& value);

// The decoded value of key in section of file, both given in plain text and coded here.
// An absent key, an empty stored value, or a stored value equal to default_value gives that
// value unchanged; an unreadable file gives default_value.
Text read_job_setting(Host& host, const Text& file, const Text& section, const Text& key,
                      const Text& default_value = Text());
// The same without a default value, for the literal names of this file: one call where each
// use would otherwise build three texts.
Text read_job_setting(Host& host, const Text& file, const char* section, const char* key);

}  // namespace tsj
