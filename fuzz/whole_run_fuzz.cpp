// Whole runs over the fault-injecting fake host: the job's bytes, the server's answer and a
// fault schedule (one operation failing at its Nth call, or from then on) come from one input,
// and whatever the run does, two things hold: a build that reached the target matches every
// pin of the job (an executable image, the job's digest, the publisher's signature), and
// nothing outside the updater's folder and the staging folder was written.
//
// Input: a flags byte, the fault's operation, its N, then the job and the body, split at the
// first 0xFF byte; the job is a raw job file (flag 1) or NUL-separated plain values (address,
// name, digest, signature digits) that the harness writes as the application would.
#include <cstdint>
#include <map>

#include "app/update_run.h"
#include "fuzz/property.h"
#include "host/ascii_text.h"
#include "host/executable_image.h"
#include "job/file_remover.h"
#include "job/job_file.h"
#include "tests/support/fake_host.h"
#include "tests/support/sha256.h"

namespace {

using tsj::Bytes;
using tsj::Text;

const char* const kOperations[] = {
    "read_ini_section",    "write_file",           "write_file_durably",  "replace_file",
    "hold_file",           "read_held_file",       "rename_file",         "delete_file",
    "file_exists",         "http_read_file",       "take_update_lock",    "create_directory",
    "terminate_process",   "sha256_hex",           "is_executable_image", "append_log",
    "set_file_attributes", "start_delete_process", "file_attributes",     "special_folder",
};

constexpr std::uint8_t kRawJob = 1, kWrapBody = 2, kKey = 4, kGoodSignature = 8, kDigestOfBody = 16,
                       kFromOn = 32, kNextJobAtNotice = 64, kNoBox = 128;

const Text kApp = "C:\\app";
const Text kTarget = "C:\\app\\app.exe";
const Text kJob = "C:\\app\\tolvan_sj.ini";

Text field(const Text& text, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < index; ++i) {
        at = text.find('\0', at);
        if (at == Text::npos) return Text();
        ++at;
    }
    return text.substr(at, text.find('\0', at) - at);
}

Bytes bytes_of_digits(const Text& digits) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

bool is_hex(const Text& text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool inside(const Text& path, const Text& folder) {
    return path.size() > folder.size() &&
           tsj::ascii_lower(path.substr(0, folder.size())) == tsj::ascii_lower(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tsj;
    if (size < 3) return 0;
    const std::uint8_t flags = data[0];
    const Text operation = kOperations[data[1] % (sizeof kOperations / sizeof kOperations[0])];
    const int n = data[2] % 96 + 1;
    const Text rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t split = rest.find('\xFF');
    const Text job_part = rest.substr(0, split);
    Bytes body = split == Text::npos ? Bytes() : rest.substr(split + 1);
    if (flags & kWrapBody) body = fake_pe_image(body);

    FakeHost host;
    const Text url = (flags & kRawJob) ? Text() : field(job_part, 0);
    Text job_text;
    if (flags & kRawJob) {
        job_text = job_part;
    } else {
        std::vector<std::pair<Text, Text>> keys{{"site_2_down", url},
                                                {"name_2_write_noext", field(job_part, 1)}};
        const Text digest = (flags & kDigestOfBody) ? sha256_hex_of(body) : field(job_part, 2);
        if (!digest.empty()) keys.push_back({"sha256_2_verify", digest});
        const Text signature = field(job_part, 3);
        if (!signature.empty()) keys.push_back({"sig_2_verify", signature});
        job_text = job_file_text(keys);
        if ((flags & kKey) && (flags & kGoodSignature) && is_hex(signature) &&
            signature.size() % 2 == 0)
            host.good_signatures.insert({body, bytes_of_digits(signature)});
    }
    host.add_file(kJob, job_text);
    host.add_file(kTarget, "old build");
    host.processes.push_back({kTarget, "", true, true});
    host.build_key = (flags & kKey) != 0;
    host.no_message_box = (flags & kNoBox) != 0;
    // Every address the job may name answers with the body: the fake's downloads are exact.
    {
        FakeHost reader;
        reader.add_file(kJob, job_text);
        const Text site = read_job_setting(reader, read_job(reader, kJob), kKeyDownloadUrl);
        if (!site.empty()) host.downloads[site] = body;
    }
    if (flags & kNextJobAtNotice)
        host.on_message_box = [](FakeHost& h) {
            h.files[kJob] = job_file_text({{"site_2_down", "http://h/next"}});
        };
    host.faults[operation] = FakeHost::Fault{n, (flags & kFromOn) != 0};
    const std::map<Text, Bytes> before = host.files;

    run_update(host);

    // The pins as the job file held them when the run began, read without faults.
    FakeHost reader;
    reader.add_file(kJob, job_text);
    const Job job = read_job(reader, kJob);
    const Text pinned_digest = read_job_setting(reader, job, kKeySha256);
    const Text signature_digits = read_job_setting(reader, job, kKeySignature);

    const auto target = host.files.find(kTarget);
    if (target != host.files.end() && target->second != "old build") {
        const Bytes& installed = target->second;
        if (installed != body)
            property_failed("the target holds bytes that were never served", installed);
        if (!is_pe_image(installed))
            property_failed("a target that is no executable image", installed);
        if (!pinned_digest.empty() &&
            !equals_ignoring_case(sha256_hex_of(installed), pinned_digest))
            property_failed("a build installed against the job's digest", pinned_digest);
        if (host.build_key &&
            !(is_hex(signature_digits) && signature_digits.size() % 2 == 0 &&
              host.good_signatures.count({installed, bytes_of_digits(signature_digits)})))
            property_failed("a build installed without the publisher's signature",
                            signature_digits);
    }
    const Text staging = host.app_data + "tolvan";
    for (const auto& file : host.files) {
        const auto was = before.find(file.first);
        if (was != before.end() && was->second == file.second) continue;
        // A relative path (no application-data folder was found) lies in the current folder,
        // which start-up makes the updater's.
        const bool relative =
            file.first.size() < 2 || (file.first[1] != ':' && file.first[0] != '\\');
        const Text path = relative ? kApp + "\\" + file.first : file.first;
        if (!inside(path, kApp + "\\") && !inside(path, staging + "\\"))
            property_failed("a file written outside the updater's folder and the staging folder",
                            file.first);
    }
    return 0;
}
