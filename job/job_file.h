// The job file that the updated application writes beside the updater.
#pragma once

#include "host/host.h"

namespace tsj {

constexpr char kJobFileName[] = "tolvan_sj.ini";
constexpr char kJobSection[] = "general";
constexpr char kKeyDownloadUrl[] = "site_2_down";
constexpr char kKeyTargetName[] = "name_2_write_noext";
constexpr char kKeyDisplayName[] = "name_2_show";
constexpr char kKeyFailPage[] = "page_2_open_when_fail";
// Optional: the new build's SHA-256 as 64 hexadecimal digits, either case.
constexpr char kKeySha256[] = "sha256_2_verify";
// Required by a build that carries a public key: the new build's signature as hexadecimal
// digits, either case (so the stored value is the hex form of those digits).
constexpr char kKeySignature[] = "sig_2_verify";
// In place of "site_2_down": the release feed's address, and the running build's version
// that the feed's is compared with.
constexpr char kKeyFeedUrl[] = "feed_2_check";
constexpr char kKeyCurrentVersion[] = "version_2_compare";

// The decoded value of key in section of file, both given in plain text and coded here.
// An absent key, an empty stored value, or a stored value equal to default_value gives that
// value unchanged; an unreadable file gives default_value.
Text read_job_setting(Host& host, const Text& file, const Text& section, const Text& key,
                      const Text& default_value = Text());

}  // namespace tsj
