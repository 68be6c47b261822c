#include "tests/support/feed_fixture.h"

#include "tests/support/sha256.h"

namespace tsj {

const Text kBuildSignature = "the publisher's signature of the build";
const Text kFeedSignature = "the publisher's signature of the feed";

namespace {

Text hex(const Text& bytes) {
    static const char digits[] = "0123456789abcdef";
    Text out;
    for (const unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

}  // namespace

Bytes fake_signed_feed(FakeHost& host, const FeedFixture& f) {
    Text body = f.first_line + "\nversion=" + f.version;
    if (f.set_files.empty()) {
        body += "\nurl=" + f.url +
                "\nsize=" + std::to_string(f.size < 0 ? (long long)f.build.size() : f.size) +
                "\nsha256=" + (f.sha256.empty() ? sha256_hex_of(f.build) : f.sha256) +
                "\nsignature=" +
                (f.empty_signature     ? Text()
                 : f.signature.empty() ? hex(kBuildSignature)
                                       : f.signature);
    } else {
        body += "\nbase_url=" + f.base_url;
        for (const auto& file : f.set_files)
            body += "\nfile=" + std::to_string(file.second.size()) + " " +
                    sha256_hex_of(file.second) + " " + file.first;
    }
    body += "\nshow=" + f.show + "\npublished=" + std::to_string(f.published) +
            "\nexpires=" + std::to_string(f.expires) + "\n";
    if (!f.rollout.empty()) body += "rollout=" + f.rollout + "\n";
    body += f.extra;
    host.good_signatures.insert({f.build, kBuildSignature});
    host.good_signatures.insert({body, kFeedSignature});
    return body + "feed_signature=" + hex(kFeedSignature) + "\n";
}

FakeHost feed_job_machine(std::uint64_t now, const Text& feed_url, const Text& running,
                          const std::vector<std::pair<Text, Text>>& more_keys) {
    FakeHost host;
    host.build_key = true;
    host.clock_seconds = now;
    std::vector<std::pair<Text, Text>> keys = {{"feed_2_check", feed_url},
                                               {"version_2_compare", running},
                                               {"name_2_write_noext", "app"},
                                               {"page_2_open_when_fail", "https://example.test/"}};
    keys.insert(keys.end(), more_keys.begin(), more_keys.end());
    host.add_file("C:\\app\\tolvan_sj.ini", job_file_text(keys));
    host.folders.insert("C:\\Users\\u\\AppData\\Roaming\\tolvan");
    host.add_file("C:\\app\\app.exe", "old build");
    host.processes.push_back({"C:\\app\\app.exe", "", true, true});
    return host;
}

}  // namespace tsj
