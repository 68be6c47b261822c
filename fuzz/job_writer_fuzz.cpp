// The header's job writer on any job, read back through the POSIX host as a run reads it:
// either the writer refuses and leaves no job file, or every value comes back as given and
// the run's own check takes the job.
#include <unistd.h>
#include <cstdint>
#include <string>

#include "app/update_run.h"
#include "fuzz/property.h"
#include "fuzz/sandbox_host.h"
#include "host/posix/path_mapping_posix.h"
#include "job/job_file.h"
#include "tools/tolvan_sj_job.h"

namespace {

using tsj::Text;

// The input's layout: one byte whose low bits leave the optional texts out (NULL), then the
// download address, the name, the shown name, the fail page and the digest, each ended by a
// zero byte, then the signature's bytes (which may hold zeros). The seconds to wait for the
// new build come from the input's length, so that both sides of their bounds are met.
struct Fields {
    Text texts[5];
    bool given[5] = {true, true, true, true, true};
    Text signature;
    bool has_signature = false;
};

Fields fields_of(const std::uint8_t* data, std::size_t size) {
    Fields f;
    if (size == 0) return f;
    const unsigned absent = data[0];
    const Text rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t from = 0;
    for (int i = 0; i < 5 && from <= rest.size(); ++i) {
        const std::size_t zero = rest.find('\0', from);
        f.texts[i] = rest.substr(from, zero == Text::npos ? Text::npos : zero - from);
        from = zero == Text::npos ? rest.size() + 1 : zero + 1;
    }
    if (from <= rest.size()) {
        f.signature = rest.substr(from);
        f.has_signature = !(absent & 0x20);
    }
    for (int i = 2; i < 5; ++i) f.given[i] = !(absent & (1u << i));
    return f;
}

void expect_value(tsj::SandboxHost& host, const char* key, const Text& expected) {
    if (tsj::read_job_setting(host, tsj::read_job(host, host.job_file_path()), key) != expected)
        tsj::property_failed(key, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tsj;
    SandboxHost& host = sandbox_host();
    const Fields f = fields_of(data, size);

    tsj_job job;
    tsj_job_init(&job);
    const char** slots[5] = {&job.download_url, &job.target_name, &job.display_name, &job.fail_page,
                             &job.sha256};
    for (int i = 0; i < 5; ++i)
        if (f.given[i]) *slots[i] = f.texts[i].c_str();
    if (f.has_signature) {
        job.signature = reinterpret_cast<const unsigned char*>(f.signature.data());
        job.signature_size = f.signature.size();
    }
    job.healthy_seconds = int(size % 131) - 5;

    host.remove_job();
    const Text folder = to_posix_path(host.run_directory());
    const tsj_job_result result = tsj_job_write(folder.c_str(), &job);
    const bool written = access(to_posix_path(host.job_file_path()).c_str(), F_OK) == 0;
    if (result != TSJ_JOB_OK) {
        if (written) property_failed("a refused job left a job file", tsj_job_result_text(result));
        return 0;
    }
    if (!written) property_failed("no job file after a write that succeeded", f.texts[0]);

    expect_value(host, kKeyDownloadUrl, f.texts[0]);
    expect_value(host, kKeyTargetName, f.texts[1]);
    expect_value(host, kKeyDisplayName, f.given[2] ? f.texts[2] : Text());
    expect_value(host, kKeyFailPage, f.given[3] ? f.texts[3] : Text());
    expect_value(host, kKeySha256, f.given[4] ? f.texts[4] : Text());
    Text digits;
    for (const char c : f.signature) {
        static const char kDigits[] = "0123456789abcdef";
        digits += kDigits[static_cast<unsigned char>(c) >> 4];
        digits += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    expect_value(host, kKeySignature, f.has_signature ? digits : Text());

    RunContext context;
    if (!check_job(host, context))
        property_failed("the updater refuses a job the writer wrote", f.texts[1]);
    if (context.healthy_seconds != job.healthy_seconds)
        property_failed("the updater reads other seconds to wait than were written",
                        std::to_string(job.healthy_seconds));
    if (!is_http_address(context.download_url))
        property_failed("a written address the updater would not fetch", f.texts[0]);
    if (f.given[3] && !f.texts[3].empty() && !is_http_address(f.texts[3]))
        property_failed("a written fail page the updater would not open", f.texts[3]);
    return 0;
}
