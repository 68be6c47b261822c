// The run log as support reads it: one line per step, the cause of a failure on its line, and
// the run's result word last.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/update_run.h"
#include "job/file_remover.h"
#include "job/run_log.h"
#include "tests/support/fake_host.h"

namespace tsj {
namespace {

const Text kJob = "C:\\app\\tolvan_sj.ini";
const Text kTarget = "C:\\app\\app.exe";
const Text kStaging = "C:\\Users\\u\\AppData\\Roaming\\tolvan";
const Text kLog = kStaging + "\\app.log";
const Text kUrl = "http://127.0.0.1/app.exe";

FakeHost machine(std::vector<std::pair<Text, Text>> extra = {}) {
    FakeHost host;
    std::vector<std::pair<Text, Text>> keys{{"site_2_down", kUrl}, {"name_2_write_noext", "app"}};
    keys.insert(keys.end(), extra.begin(), extra.end());
    host.add_file(kJob, job_file_text(keys));
    host.folders.insert(kStaging);
    host.add_file(kTarget, "old build");
    host.processes.push_back({kTarget, "", true, true});
    host.downloads[kUrl] = fake_pe_image("v2");
    host.fetch_summary =
        "ok, status 200, error 0, received 100 of 100 bytes, resumes 0, redirects 0";
    return host;
}

FakeHost run(FakeHost host) {
    run_update(host);
    return host;
}

Text tagged_last_line(const Text& log) {
    const std::size_t end = log.rfind("\r\n");
    const std::size_t start = log.rfind("\r\n", end - 1);
    return log.substr(start == Text::npos ? 0 : start + 2,
                      end - (start == Text::npos ? 0 : start + 2));
}

// The line without the folder's tag that ends every line of a run whose target is known.
Text last_line(const Text& log) {
    const Text line = tagged_last_line(log);
    const std::size_t tag = line.rfind(" [");
    return tag != Text::npos && line.size() - tag == 11 && line.back() == ']' ? line.substr(0, tag)
                                                                              : line;
}

// Two applications of one name share one log: each line says whose run it is.
TEST(RunLog, EveryLineOfARunEndsWithItsFoldersTag) {
    FakeHost one = run(machine());
    FakeHost other = machine();
    other.run_dir = "C:\\other";
    other.files["C:\\other\\tolvan_sj.ini"] = other.files[kJob];
    other.files.erase(kJob);
    other.files["C:\\other\\app.exe"] = "old build";
    other.files[kLog] = one.files[kLog];
    other = run(other);
    const Text& log = other.files[kLog];
    std::vector<Text> tags;
    for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != Text::npos; at = end + 2) {
        const Text line = log.substr(at, end - at);
        ASSERT_GE(line.size(), 11u) << line;
        const Text tag = line.substr(line.size() - 11);
        ASSERT_EQ(tag.compare(0, 2, " ["), 0) << line;
        if (tags.empty() || tags.back() != tag) tags.push_back(tag);
    }
    ASSERT_EQ(tags.size(), 2u) << "one tag for each folder's run, on every line" << log;
    EXPECT_NE(tags[0], tags[1]);
}

TEST(RunLog, EachOutcomeEndsWithItsWordAndTheCauseOnItsLine) {
    struct Case {
        const char* word;
        std::function<void(FakeHost&)> arrange;
        Text cause;  // a text the log must hold
        Text log = kLog;
    };
    const Case cases[] = {
        {"updated", [](FakeHost&) {},
         "end 0 running instance(s) of the target closed when asked, 1 ended"},
        {"updated", [](FakeHost& h) { h.processes[0].closes_when_asked = true; },
         "end 1 running instance(s) of the target closed when asked, 0 ended"},
        {"no_job", [](FakeHost& h) { h.files.erase(kJob); }, "no job file " + kJob,
         kStaging + "\\tolvan_sj.log"},
        {"bad_job",
         [](FakeHost& h) {
             h.files[kJob] = job_file_text({{"site_2_down", kUrl}, {"name_2_write_noext", "NUL"}});
         },
         "name_2_write_noext is refused", kStaging + "\\tolvan_sj.log"},
        {"busy", [](FakeHost& h) { h.lock_taken_elsewhere = true; },
         "another updater works for this target"},
        {"folder_not_writable", [](FakeHost& h) { h.read_only.insert(kTarget); },
         "the target is read-only"},
        {"folder_not_writable",
         [](FakeHost& h) { h.unwritable.insert("C:\\app\\app.tolvan_probe"); },
         "cannot create a file in C:\\app, error 5"},
        {"download_failed",
         [](FakeHost& h) {
             h.downloads.clear();
             h.fetch_summary =
                 "status, status 404, error 0, received 9 of 9 bytes, resumes 0, redirects 0";
         },
         "status 404"},
        {"not_a_build", [](FakeHost& h) { h.downloads[kUrl] = "<html>log in</html>"; },
         "check not_a_build"},
        {"hash_mismatch",
         [](FakeHost& h) {
             h.files[kJob] = job_file_text({{"site_2_down", kUrl},
                                            {"name_2_write_noext", "app"},
                                            {"sha256_2_verify", Text(64, '0')}});
         },
         "check hash_mismatch"},
        {"no_notice", [](FakeHost& h) { h.no_message_box = true; }, "nothing is ended"},
        {"replace_failed", [](FakeHost& h) { h.processes[0].terminable = false; },
         "cannot replace " + kTarget + ", error 5"},
    };
    for (const Case& c : cases) {
        FakeHost host = machine();
        c.arrange(host);
        host = run(host);
        ASSERT_TRUE(host.has_file(c.log)) << c.word;
        const Text& log = host.files[c.log];
        EXPECT_EQ(last_line(log), "2026-12-21 10:00:00 result " + Text(c.word)) << log;
        EXPECT_NE(log.find(c.cause), Text::npos) << c.word << ": " << log;
        EXPECT_EQ(log.compare(0, 26, "2026-12-21 10:00:00 start "), 0) << log;
        EXPECT_EQ(host.exit_code, 0) << c.word;
    }
}

TEST(RunLog, ResultComesBeforeTheNewBuildStartsSoThatItCanAsk) {
    FakeHost host = run(machine());
    const auto at = [&](const Text& prefix) {
        return std::find_if(
                   host.calls.begin(), host.calls.end(),
                   [&](const Text& c) { return c.compare(0, prefix.size(), prefix) == 0; }) -
               host.calls.begin();
    };
    long last_log = -1;
    for (long i = 0; i < long(host.calls.size()); ++i)
        if (host.calls[std::size_t(i)].compare(0, 11, "append_log(") == 0) last_log = i;
    EXPECT_LT(last_log, at("run_program("));
}

TEST(RunLog, NoWindowWithoutAStagingFolderAndNoPasswordEver) {
    FakeHost none = machine();
    none.files.erase(kJob);
    none.folders.clear();
    none = run(none);
    EXPECT_EQ(none.count_calls("append_log"), 0) << "no staging folder, no log";
    EXPECT_EQ(none.count_calls("create_directory"), 0) << "none is made for the log";

    FakeHost host = machine();
    const Text secret_url = "https://user:s3cret@example.test/app.exe";
    host.files[kJob] = job_file_text({{"site_2_down", secret_url}, {"name_2_write_noext", "app"}});
    host.downloads[secret_url] = fake_pe_image("v2");
    host = run(host);
    EXPECT_EQ(host.files[kLog].find("s3cret"), Text::npos) << host.files[kLog];
    EXPECT_NE(host.files[kLog].find("https://example.test/app.exe"), Text::npos);
    EXPECT_EQ(without_credentials("http://a:b@h:80/p?q=x@y"), "http://h:80/p?q=x@y");
    EXPECT_EQ(without_credentials("http://h/p@x"), "http://h/p@x");
}

TEST(RunLog, AJobsTextsCannotWriteALineOfTheirOwn) {
    FakeHost host = machine();
    const Text forged = "http://127.0.0.1/missing.exe\r\n2026-12-21 10:00:00 result updated\r\n";
    host.files[kJob] = job_file_text({{"site_2_down", forged}, {"name_2_write_noext", "app"}});
    host = run(host);
    const Text& log = host.files[kLog];
    EXPECT_EQ(last_line(log), "2026-12-21 10:00:00 result download_failed") << log;
    EXPECT_NE(log.find("missing.exe\\x0d\\x0a2026-12-21"), Text::npos) << log;
    EXPECT_EQ(log.find("\r\n2026-12-21 10:00:00 result updated"), Text::npos) << log;
}

// Every byte below a blank, and DEL, as \xNN: a terminal that support reads the log in would
// act on them (ESC starts a sequence that can rewrite the lines above).
TEST(RunLog, ControlBytesOfAJobsTextsAreWrittenEscaped) {
    FakeHost host = machine();
    // Split where a hex escape would run on into the next letter.
    const Text url =
        "http://127.0.0.1/a\x01"
        "b\x1b"
        "[2Jc\x7f"
        "d.exe";
    host.files[kJob] = job_file_text({{"site_2_down", url}, {"name_2_write_noext", "app"}});
    host = run(host);
    const Text& log = host.files[kLog];
    EXPECT_NE(log.find("a\\x01b\\x1b[2Jc\\x7fd"), Text::npos) << log;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(log[i]);
        const bool line_end =
            log.compare(i, 2, "\r\n") == 0 || (i > 0 && log.compare(i - 1, 2, "\r\n") == 0);
        EXPECT_TRUE((byte >= 0x20 && byte != 0x7F) || line_end)
            << "byte " << int(byte) << " at " << i;
    }
}

TEST(RunLog, TimesAndExitCodesReadAsSupportKnowsThem) {
    const std::pair<std::uint64_t, const char*> times[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {951782400, "2000-02-29 00:00:00 UTC"},   // a leap day of a century's year
        {1798200000, "2026-12-25 12:00:00 UTC"},  // the fake's clock
        {4107542399, "2100-02-28 23:59:59 UTC"},  // no leap day in 2100
        {4107542400, "2100-03-01 00:00:00 UTC"},
        {253402300799, "9999-12-31 23:59:59 UTC"},  // the year's digits grow past 9999
        {253402300800, "10000-01-01 00:00:00 UTC"},
        {(std::uint64_t(1) << 39) - 1, "19391-01-25 12:18:07 UTC"},
        {std::uint64_t(1) << 39, "549755813888"},  // past the date's range: the seconds
    };
    for (const auto& t : times) EXPECT_EQ(utc_time_text(t.first), t.second) << t.first;
    EXPECT_EQ(exit_code_text(0xC0000005ul), "3221225477 (0xC0000005)");
    EXPECT_EQ(exit_code_text(0), "0 (0x0)");
    EXPECT_EQ(exit_code_text(139), "139 (0x8B)");
}

TEST(RunLog, KeepsItsLast64KiB) {
    FakeHost host = machine();
    Text old;
    while (old.size() < 70 * 1024) old += "2026-12-20 09:00:00 download an older run's line\r\n";
    host.files[kLog] = old;
    host = run(host);
    const Text& log = host.files[kLog];
    EXPECT_LE(log.size(), kRunLogLimit);
    EXPECT_EQ(log.compare(0, 20, "2026-12-20 09:00:00 "), 0) << "cut at a line's start";
    EXPECT_EQ(last_line(log), "2026-12-21 10:00:00 result updated");
}

}  // namespace
}  // namespace tsj
