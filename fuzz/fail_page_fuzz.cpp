// Any fail page in a job file, through the replacement failure as a run shows it: the shell
// is handed the page, exactly as the job gives it, only when it is an http or https address,
// and never anything else; and every page that the header's writer lets into a job is one
// the updater opens.
#include <cstdint>

#include "fuzz/property.h"
#include "fuzz/sandbox_host.h"
#include "host/ini_file.h"
#include "job/hex_coding.h"
#include "job/job_file.h"
#include "job/replacement_stage.h"
#include "tools/tolvan_sj_job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tsj;
    SandboxHost& host = sandbox_host();
    const Text given(reinterpret_cast<const char*>(data), size);
    host.write_job("[" + hex_encode_text(host, kJobSection) + "]\r\n" +
                   hex_encode_text(host, kKeyFailPage) + "=" + hex_encode_text(host, given) +
                   "\r\n");
    // The page as the updater can read it: up to a zero byte.
    const Text page = up_to_zero(given);

    host.clear();
    RunContext context;
    context.job_file_path = host.job_file_path();
    context.job = read_job(host, context.job_file_path);
    show_replacement_failure(host, context);
    if (host.message_boxes != 1) property_failed("the failure message was not shown once", page);
    if (is_http_address(page)) {
        if (host.shell_calls.size() != 1 || host.shell_calls[0] != page)
            property_failed("a web page was not opened as given", page);
    } else if (!host.shell_calls.empty()) {
        property_failed("the shell was handed a page that is no web address", host.shell_calls[0]);
    }
    if (tsj_job_is_web_address(page.c_str()) && !is_http_address(page))
        property_failed("the writer lets in a page the updater never opens", page);
    return 0;
}
