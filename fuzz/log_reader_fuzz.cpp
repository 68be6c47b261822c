// The header's reader of the updater's log on any bytes (a log cut at any point, damaged, or
// written by something else): what it finds lies inside the log, a result is a whole word of
// a finished line, and a well-formed run appended after any such bytes is the one it finds.
#include <cstdint>
#include <cstring>

#include "fuzz/property.h"
#include "tools/tolvan_sj_job.h"

namespace {

using tsj::Text;

void check_run(const Text& log, const tsj_job_run& run) {
    if (run.begin > run.end || run.end != log.size())
        tsj::property_failed("the last run lies outside the log", log);
    if (run.result_length == 0) return;
    if (run.result_begin < run.begin || run.result_begin + run.result_length > run.end)
        tsj::property_failed("the result lies outside the last run", log);
    const Text word = log.substr(run.result_begin, run.result_length);
    // Lines end with LF, and one CR before it goes with the end; any other CR is the line's text.
    if (word.find_first_of(" \n") != Text::npos)
        tsj::property_failed("the result is no single word", word);
    const std::size_t after = run.result_begin + run.result_length;
    if (log.find('\n', after) == Text::npos)
        tsj::property_failed("a result taken from an unfinished line", log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Text log(reinterpret_cast<const char*>(data), size);
    tsj_job_run run;
    if (tsj_job_find_last_run(log.data(), log.size(), &run)) check_run(log, run);

    // The first word of the input, as a later run's result.
    Text word = log.substr(0, log.find_first_of(" \r\n"));
    // A word that is all a folder's tag ("[1a2b3c4d]") ends the line as its tag, not as a word.
    if (word.empty() || word[0] == '[') word = "updated";
    const Text appended = log +
                          "\n2026-01-02 03:04:05 start tolvan_sj in /opt/app\r\n"
                          "2026-01-02 03:04:06 result " +
                          word + "\n";
    if (!tsj_job_find_last_run(appended.data(), appended.size(), &run))
        tsj::property_failed("no run found in a log that ends with one", appended);
    check_run(appended, run);
    if (appended.substr(run.result_begin, run.result_length) != word)
        tsj::property_failed("the result of the run appended last", appended);
    return 0;
}
