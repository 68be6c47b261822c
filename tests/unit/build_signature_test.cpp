#include <gtest/gtest.h>

#include "app/update_run.h"
#include "host/ascii_text.h"
#include "job/build_check.h"
#include "job/build_signature.h"
#include "job/download_stage.h"
#include "job/file_remover.h"
#include "job/hex_coding.h"
#include "job/messages.h"
#include "tests/support/fake_host.h"

namespace tsj {
namespace {

const Text kUrl = "http://127.0.0.1:8080/app.exe";
const Text kJob = "C:\\app\\tolvan_sj.ini";

// The throwaway host keeps this encoding out of the calls that a test counts. The upper-case form
// is the encoder's own output unchanged; the other form is lowered here.
Text digits_of(const Bytes& bytes, bool upper = false) {
    FakeHost coder;
    Text digits = hex_encode_text(coder, bytes);
    return upper ? digits : ascii_lower(digits);
}

TEST(BuildSignature, DecidesByTheBuiltInKeyAndTheJobsDigitsAndOnlyAGoodOneStages) {
    const Bytes build = fake_pe_image("v2");
    // Zero bytes inside, where a text decoding would cut the signature short.
    const Bytes signature("\x00\x9f\x00sig\x00", 7);
    const Text lower = digits_of(signature);
    const Text upper = digits_of(signature, true);
    const Text absent = "<absent>";
    struct Case {
        const char* what;
        bool key;
        Text digits;
        SignatureCheck expected;
        int verifications;
        const char* logged;  // the build check's word in the run log
    };
    const Case cases[] = {
        {"no key ignores a bad value", false, "zz", SignatureCheck::kNoKey, 0, "accepted"},
        {"no key, no value", false, absent, SignatureCheck::kNoKey, 0, "accepted"},
        {"good, lower-case digits", true, lower, SignatureCheck::kGood, 1, "accepted"},
        {"good, upper-case digits", true, upper, SignatureCheck::kGood, 1, "accepted"},
        {"absent", true, absent, SignatureCheck::kMissing, 0, "no_signature"},
        {"empty", true, "", SignatureCheck::kMissing, 0, "no_signature"},
        {"odd count of digits", true, lower.substr(1), SignatureCheck::kMalformed, 0,
         "bad_signature"},
        {"a non-hex digit", true, "g" + lower.substr(1), SignatureCheck::kMalformed, 0,
         "bad_signature"},
        {"blank inside", true, lower.substr(0, 4) + " " + lower.substr(5),
         SignatureCheck::kMalformed, 0, "bad_signature"},
        {"cut by one byte", true, lower.substr(2), SignatureCheck::kBad, 1, "bad_signature"},
        {"another signature", true, digits_of("other"), SignatureCheck::kBad, 1, "bad_signature"},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.build_key = c.key;
        host.good_signatures.insert({build, signature});
        std::vector<std::pair<Text, Text>> keys{{"site_2_down", kUrl},
                                                {"name_2_write_noext", "app"}};
        if (c.digits != absent) keys.push_back({"sig_2_verify", c.digits});
        host.add_file(kJob, job_file_text(keys));
        host.folders.insert("C:\\Users\\u\\AppData\\Roaming\\tolvan");
        host.downloads[kUrl] = build;
        RunContext context;
        ASSERT_TRUE(check_job(host, context)) << c.what;

        EXPECT_EQ(check_build_signature(host, host.sha256_hex(build), context.wanted.signature),
                  c.expected)
            << c.what;
        EXPECT_STREQ(result_word(check_build(host, build, context.wanted), build), c.logged)
            << c.what;
        host.calls.clear();
        const bool allowed = signature_allows(c.expected);
        EXPECT_EQ(run_download_stage(host, context), allowed) << c.what;
        EXPECT_EQ(host.count_calls("verify_build_signature"), c.verifications) << c.what;
        EXPECT_EQ(host.has_file(context.staged_exe_path()), allowed) << c.what;
        EXPECT_EQ(host.messages,
                  allowed ? std::vector<Text>{} : std::vector<Text>{rename_failure_message(host)})
            << c.what << ": the same message as for a SHA-256 mismatch";
    }
}

// Checked once, after the SHA-256 passed, on the bytes that were fetched; each copy written
// from them is written whole and held from its creation, never read back, and the copy
// beside the target must be unwritten since, after the notice and before the swap.
TEST(BuildSignature, IsCheckedOnceAfterTheSha256PassedAndNoCopyIsReadBack) {
    const Bytes build = fake_pe_image("v2");
    const Bytes signature = "publisher's";
    for (const bool sha_matches : {true, false}) {
        FakeHost host;
        host.build_key = true;
        host.good_signatures.insert({build, signature});
        host.add_file("C:\\app\\app.exe", "old build");
        host.processes.push_back({"C:\\app\\app.exe", "", true, true});
        host.downloads[kUrl] = build;
        host.add_file(kJob, job_file_text({{"site_2_down", kUrl},
                                           {"name_2_write_noext", "app"},
                                           {"sha256_2_verify",
                                            sha_matches ? host.sha256_hex(build) : Text(64, '0')},
                                           {"sig_2_verify", digits_of(signature)}}));
        host.calls.clear();
        run_update(host);
        EXPECT_EQ(host.count_calls("verify_build_signature"), sha_matches ? 1 : 0);
        // One hash for the pin and the signature alike.
        EXPECT_EQ(host.count_calls("sha256_hex"), 1);
        EXPECT_EQ(host.count_calls("held_file_sha256"), 0);
        EXPECT_EQ(host.count_calls("hold_file"), 0) << "nothing is read back";
        EXPECT_EQ(host.count_calls("write_held_file"), sha_matches ? 2 : 0);
        EXPECT_EQ(host.count_calls("held_file_unchanged"), sha_matches ? 3 : 0);
        EXPECT_EQ(host.files["C:\\app\\app.exe"], sha_matches ? build : Bytes("old build"));
        EXPECT_EQ(host.exit_code, 0);
    }
}

}  // namespace
}  // namespace tsj
