// read_job_setting on real job files, through the real host of the platform.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "job/hex_coding.h"
#include "job/job_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tests/support/platform_host.h"

namespace tsj {
namespace {

Text job_text(const std::vector<std::pair<Text, Text>>& pairs) {
    PlatformHost host;
    Text text = "[" + hex_encode_text(host, "general") + "]\r\n";
    for (const auto& kv : pairs)
        text += hex_encode_text(host, kv.first) + "=" + hex_encode_text(host, kv.second) + "\r\n";
    return text;
}

// A job file of the test's own, in the platform's temporary folder, as a Windows-style text.
Text scratch_job_path(const char* name) {
#ifdef _WIN32
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return Text(folder) + "tsj_" + std::to_string(GetCurrentProcessId()) + "_" + name;
#else
    return "/tmp\\tsj_" + std::to_string(getpid()) + "_" + name;
#endif
}

class JobFileOnTheRealHost : public ::testing::Test {
protected:
    void write(const Text& text) { ASSERT_TRUE(host.write_file(path, text)); }
    void TearDown() override { host.delete_file(path); }
    Text read(const char* key, const Text& default_value = Text()) {
        return read_job_setting(host, read_job(host, path), key, default_value);
    }

    PlatformHost host;
    const Text path = scratch_job_path("tolvan_sj.ini");
};

TEST_F(JobFileOnTheRealHost, ValuesDecodeWhateverCaseTheHexIsIn) {
    write(
        "[67656e6572616c]\r\n"                                     // section in lower case
        "736974655f325f646f776e=687474703a2f2f682f782e657865\r\n"  // key and value too
        "6E616D655F325F77726974655F6E6F657874=B2E2CAD4\r\n"        // GBK bytes of a name
        "6E616D655F325F73686F77=\r\n");
    EXPECT_EQ(read("site_2_down"), "http://h/x.exe");
    EXPECT_EQ(read("name_2_write_noext"), "\xB2\xE2\xCA\xD4");
    EXPECT_EQ(read("name_2_show"), "");
    EXPECT_EQ(read("name_2_show", "fallback"), "") << "a key that is there gives its empty value";
    EXPECT_EQ(read("page_2_open_when_fail"), "") << "an absent key gives the default";
    EXPECT_EQ(read("page_2_open_when_fail", "fallback"), "fallback");
}

TEST_F(JobFileOnTheRealHost, LongValueArrivesWhole) {
    // 12,000 hex digits: beyond what one value lookup would keep, so a cut value could never
    // pass for the job's own.
    const Text long_value(6000, 'a');
    write("[" + hex_encode_text(host, "general") + "]\r\n" + hex_encode_text(host, "site_2_down") +
          "=" + hex_encode_text(host, long_value) + "\r\n");
    EXPECT_EQ(read("site_2_down"), long_value);
}

TEST_F(JobFileOnTheRealHost, AllKeysComeFromOneReadOfTheFile) {
    write(job_text({{"site_2_down", "http://h/1.exe"}, {"name_2_write_noext", "one"}}));
    const Job job = read_job(host, path);
    write(job_text({{"site_2_down", "http://h/2.exe"}, {"name_2_write_noext", "two"}}));
    EXPECT_TRUE(job.read);
    EXPECT_EQ(read_job_setting(host, job, "name_2_write_noext"), "one")
        << "the file's later text is not read";
    EXPECT_FALSE(job_unchanged(host, path, job));
    EXPECT_TRUE(job_unchanged(host, path, read_job(host, path)));
}

TEST_F(JobFileOnTheRealHost, OnlyARegularFileOfBoundedSizeIsRead) {
    // Past the bound whatever reads it: on Linux the file, on Windows the section's entries.
    write("[" + hex_encode_text(host, "general") + "]\r\n" + hex_encode_text(host, "site_2_down") +
          "=" + Text(kJobFileLimit, 'A') + "\r\n");
    EXPECT_FALSE(read_job(host, path).read) << "a job file past its bound is refused whole";
    host.delete_file(path);
    EXPECT_FALSE(read_job(host, path).read) << "a missing file is no job";
#ifndef _WIN32
    const Text folder = scratch_job_path("folder.ini");
    ASSERT_TRUE(host.create_directory(folder));
    EXPECT_FALSE(read_job(host, folder).read);
    rmdir(("/tmp/" + folder.substr(5)).c_str());
    // A link to a device that never ends is not read at all.
    ASSERT_EQ(symlink("/dev/zero", ("/tmp/" + path.substr(5)).c_str()), 0);
    EXPECT_FALSE(read_job(host, path).read);
#endif
}

TEST_F(JobFileOnTheRealHost, MissingFileGivesTheDefault) {
    EXPECT_EQ(read("site_2_down"), "");
    EXPECT_EQ(read("site_2_down", "fallback"), "fallback");
}

}  // namespace
}  // namespace tsj
