// Any job file, read through the POSIX host's INI reader as a run reads it: whatever values
// come out are texts the updater can hold, and a job the check accepts names only files
// inside the updater's folder and the staging folder, as Windows and the POSIX host read
// those paths.
#include <cstdint>

#include "app/update_run.h"
#include "fuzz/property.h"
#include "fuzz/sandbox_host.h"
#include "job/job_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tsj;
    SandboxHost& host = sandbox_host();
    host.write_job(Bytes(reinterpret_cast<const char*>(data), size));

    const Job job = read_job(host, host.job_file_path());
    for (const char* key :
         {kKeyDownloadUrl, kKeyTargetName, kKeyDisplayName, kKeyFailPage, kKeySha256, kKeySignature,
          kKeyHealthySeconds, kKeyFeedUrl, kKeyCurrentVersion}) {
        const Text value = read_job_setting(host, job, key);
        if (value.size() > kJobFileLimit / 2 || value.find('\0') != Text::npos)
            property_failed(
                "a value longer than its stored hex form allows, or holding a zero byte", value);
    }

    RunContext context;
    if (!check_job(host, context)) return 0;
    // One source of the build: a download address or a feed, never both, never neither.
    if (context.download_url.empty() == context.feed_url.empty())
        property_failed("accepted without an address, or with two", context.target_name);

    const Text app = host.run_directory();
    for (const Text& path : {context.target_path(host), context.new_build_path(host),
                             context.probe_path(host), context.probe_path(host) + "2"})
        require_file_in(path, app);
    // The lock file is the POSIX host's own, beside the staged files.
    for (const Text& path :
         {context.staged_exe_path(), context.staged_download_path,
          context.staging_dir + context.target_name + ".log",
          context.staging_dir + context.staging_key + ".lock", context.feed_state_path()})
        require_file_in(path, context.staging_dir);
    return 0;
}
