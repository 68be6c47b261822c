// read_job_setting on real job files, through the real host of the platform.
#include <gtest/gtest.h>

#include <string>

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
        return read_job_setting(host, path, "general", key, default_value);
    }

    PlatformHost host;
    const Text path = scratch_job_path("tolvan_sj.ini");
};

TEST_F(JobFileOnTheRealHost, ValuesDecodeWhateverCaseTheHexIsIn) {
    write("[67656e6572616c]\r\n"                               // section in lower case
          "736974655f325f646f776e=687474703a2f2f682f782e657865\r\n"  // key and value too
          "6E616D655F325F77726974655F6E6F657874=B2E2CAD4\r\n"       // GBK bytes of a name
          "6E616D655F325F73686F77=\r\n");
    EXPECT_EQ(read("site_2_down"), "http://h/x.exe");
    EXPECT_EQ(read("name_2_write_noext"), "\xB2\xE2\xCA\xD4");
    EXPECT_EQ(read("name_2_show"), "");
    EXPECT_EQ(read("name_2_show", "fallback"), "") << "a key that is there gives its empty value";
    EXPECT_EQ(read("page_2_open_when_fail"), "") << "an absent key gives the default";
    EXPECT_EQ(read("page_2_open_when_fail", "fallback"), "fallback");
}

TEST_F(JobFileOnTheRealHost, StoredValueIsCutAtTheLookupsLimit) {
    // 6,000 bytes are 12,000 hex digits: the lookup keeps 10,239 of them, which decode to
    // 5,119 bytes (the odd last digit is dropped).
    const Text long_value(6000, 'a');
    write("[" + hex_encode_text(host, "general") + "]\r\n" + hex_encode_text(host, "site_2_down") + "=" +
          hex_encode_text(host, long_value) + "\r\n");
    EXPECT_EQ(read("site_2_down"), Text(5119, 'a'));
}

TEST_F(JobFileOnTheRealHost, MissingFileGivesTheDefault) {
    EXPECT_EQ(read("site_2_down"), "");
    EXPECT_EQ(read("site_2_down", "fallback"), "fallback");
}

}  // namespace
}  // namespace tsj
