// The applications' writer and the updater's reader must agree on the job file: what the
// header writes is read back here by the updater's own lookup on the real POSIX host.
#include <gtest/gtest.h>

#include <string>

#include "host/posix/host_posix.h"
#include "job/build_signature.h"
#include "job/job_file.h"
#include "tests/host/posix/test_folder_posix.h"
#include "tools/tolvan_sj_job.h"

namespace {

class JobFileWriter : public ::testing::Test {
protected:
    tsj_test::TestFolder folder;
    const std::string folder_ = folder.path();
    // The job logic forms the job file's path with a backslash after the run directory.
    const tsj::Text job_file_ = folder.win(TSJ_JOB_FILE_NAME);

    tsj::Text read(const char* key, const tsj::Text& default_value = tsj::Text()) {
        return tsj::read_job_setting(host_, tsj::read_job(host_, job_file_), key, default_value);
    }

    // The job's signature as the run reads it, from the job read once.
    tsj::Text signature_digits() { return read("sig_2_verify"); }

    tsj::PosixHost host_;
};

TEST_F(JobFileWriter, EveryValueReadsBackAsWrittenThroughTheUpdatersLookup) {
    tsj_job job;
    tsj_job_init(&job);
    job.download_url = "http://127.0.0.1:8080/get?file=demo&v=2";
    job.target_name = "demo";
    // GBK bytes of a Chinese name, and blanks that an INI lookup would trim if they were
    // stored as blanks rather than as hex.
    job.display_name = "  \xB2\xE2\xCA\xD4 2.0";
    job.fail_page = "https://example.com/manual update  ";
    const std::string sha = std::string(32, 'a') + std::string(32, 'F');
    job.sha256 = sha.c_str();
    ASSERT_EQ(tsj_job_write(folder_.c_str(), &job), TSJ_JOB_OK);

    const struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"site_2_down", job.download_url}, {"name_2_write_noext", job.target_name},
        {"name_2_show", job.display_name}, {"page_2_open_when_fail", job.fail_page},
        {"sha256_2_verify", job.sha256},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.key), c.expected) << c.key;
}

TEST_F(JobFileWriter, LeftOutTextsReadEmptyAndALeftOutHashIsAbsent) {
    tsj_job job;
    tsj_job_init(&job);
    job.download_url = "http://u";
    job.target_name = "n";
    ASSERT_EQ(tsj_job_write(folder_.c_str(), &job), TSJ_JOB_OK);

    // An empty stored value comes back as it is, so it does not show the default...
    EXPECT_EQ(read("name_2_show", "default"), "");
    EXPECT_EQ(read("page_2_open_when_fail", "default"), "");
    // ...while the hash key is not in the file at all.
    EXPECT_EQ(read("sha256_2_verify", "default"), "default");
}

TEST_F(JobFileWriter, TheLongestTextTheWriterTakesArrivesWhole) {
    std::string longest = "http://";
    while (longest.size() < TSJ_JOB_TEXT_LIMIT) longest += char(1 + longest.size() % 255);
    tsj_job job;
    tsj_job_init(&job);
    job.download_url = longest.c_str();
    job.target_name = "demo";
    ASSERT_EQ(tsj_job_write(folder_.c_str(), &job), TSJ_JOB_OK);
    EXPECT_EQ(read("site_2_down"), longest);

    // One byte more would be cut by the reader's buffer, so the writer refuses it and leaves
    // the earlier job untouched.
    const std::string too_long = longest + "x";
    job.download_url = too_long.c_str();
    EXPECT_EQ(tsj_job_write(folder_.c_str(), &job), TSJ_JOB_TEXT_TOO_LONG);
    EXPECT_EQ(read("site_2_down"), longest);
}

// Stands in for a build's key so that the test sees the bytes that reach the verification.
class KeyedHost : public tsj::PosixHost {
public:
    bool has_build_key() override { return true; }
    bool verify_build_signature(const tsj::Bytes&, const tsj::Bytes& signature) override {
        seen = signature;
        return true;
    }
    tsj::Bytes seen;
};

TEST_F(JobFileWriter, TheSignatureReachesTheUpdatersCheckByteForByteAtEverySizeTaken) {
    const auto write_signed = [this](const std::string& signature) {
        tsj_job job;
        tsj_job_init(&job);
        job.download_url = "http://h/u";
        job.target_name = "n";
        job.signature = reinterpret_cast<const unsigned char*>(signature.data());
        job.signature_size = signature.size();
        return tsj_job_write(folder_.c_str(), &job);
    };
    std::string signature;
    for (const std::size_t size :
         {std::size_t{TSJ_JOB_SIGNATURE_MIN}, std::size_t{TSJ_JOB_SIGNATURE_MAX}}) {
        // Zero bytes first, last and between, where a text would end.
        signature.assign(size, '\0');
        for (std::size_t i = 1; i + 1 < size; i += 2) signature[i] = char(i % 256);
        ASSERT_EQ(write_signed(signature), TSJ_JOB_OK) << size;
        KeyedHost keyed;
        EXPECT_EQ(tsj::check_build_signature(keyed, keyed.sha256_hex("build"), signature_digits()),
                  tsj::SignatureCheck::kGood)
            << size;
        EXPECT_EQ(keyed.seen, signature) << size;
    }
    // Sizes that no RSA key of 2048 to 4096 bits gives are refused, leaving the earlier job.
    for (const std::size_t size :
         {std::size_t{TSJ_JOB_SIGNATURE_MIN - 1}, std::size_t{TSJ_JOB_SIGNATURE_MAX + 1}})
        EXPECT_EQ(write_signed(std::string(size, 's')), TSJ_JOB_BAD_SIGNATURE) << size;
    KeyedHost keyed;
    tsj::check_build_signature(keyed, keyed.sha256_hex("build"), signature_digits());
    EXPECT_EQ(keyed.seen, signature);
}

}  // namespace
