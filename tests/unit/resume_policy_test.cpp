// The one resume rule of both fetches, over the headers of the first answer and of the 206
// that answers the resume.
#include <gtest/gtest.h>

#include "host/http_transfer.h"

namespace tsj {
namespace {

ResponseHead head(long status, const Text& etag, const Text& last_modified,
                  const Text& accept_ranges, const Text& content_range = Text()) {
    ResponseHead h;
    h.status = status;
    h.field[kEtag] = etag;
    h.field[kLastModified] = last_modified;
    h.field[kAcceptRanges] = accept_ranges;
    h.field[kContentRange] = content_range;
    return h;
}

const Text kDate = "Tue, 01 Oct 2024 10:00:00 GMT";
const Text kRest = "bytes 100-999/1000";

TEST(ResumePolicy, RestIsJoinedOnlyWhenTheAnswerCarriesTheSameValidator) {
    struct Case {
        const char* what;
        ResponseHead first;
        ResponseHead answer;  // status 0: no resume is asked for
        const char* if_range;
        bool joined;
    } cases[] = {
        {"strong ETag", head(200, "\"v1\"", "", "bytes"), head(206, "\"v1\"", "", "", kRest),
         "\"v1\"", true},
        {"range unit in another case", head(200, "\"v1\"", "", "Bytes"),
         head(206, "\"v1\"", "", "", kRest), "\"v1\"", true},
        {"206 without the ETag", head(200, "\"v1\"", "", "bytes"), head(206, "", "", "", kRest),
         "\"v1\"", false},
        {"206 with another ETag", head(200, "\"v1\"", "", "bytes"),
         head(206, "\"v2\"", "", "", kRest), "\"v1\"", false},
        {"the whole body again", head(200, "\"v1\"", "", "bytes"),
         head(200, "\"v1\"", "", "", kRest), "\"v1\"", false},
        {"206 from another byte", head(200, "\"v1\"", "", "bytes"),
         head(206, "\"v1\"", "", "", "bytes 99-999/1000"), "\"v1\"", false},
        {"206 of another total", head(200, "\"v1\"", "", "bytes"),
         head(206, "\"v1\"", "", "", "bytes 100-1000/1001"), "\"v1\"", false},
        {"206 not to the end", head(200, "\"v1\"", "", "bytes"),
         head(206, "\"v1\"", "", "", "bytes 100-500/1000"), "\"v1\"", false},
        {"206 without a range", head(200, "\"v1\"", "", "bytes"), head(206, "\"v1\"", "", ""),
         "\"v1\"", false},
        {"Last-Modified alone", head(200, "", kDate, "bytes"), head(206, "", kDate, "", kRest),
         kDate.c_str(), true},
        {"206 without the Last-Modified", head(200, "", kDate, "bytes"),
         head(206, "", "", "", kRest), kDate.c_str(), false},
        {"206 adding an ETag", head(200, "", kDate, "bytes"), head(206, "\"v9\"", kDate, "", kRest),
         kDate.c_str(), false},
        {"weak ETag and Last-Modified", head(200, "W/\"v1\"", kDate, "bytes"),
         head(206, "W/\"v1\"", kDate, "", kRest), kDate.c_str(), true},
        {"weak ETag dropped by the 206", head(200, "W/\"v1\"", kDate, "bytes"),
         head(206, "", kDate, "", kRest), kDate.c_str(), false},
        {"strong ETag preferred", head(200, "\"v1\"", kDate, "bytes"),
         head(206, "\"v1\"", "", "", kRest), "\"v1\"", true},
        {"ETag with a high byte", head(200, "\"v\xb1\"", "", "bytes"),
         head(206, "\"v\xb1\"", "", "", kRest), "\"v\xb1\"", true},
        // No resume at all.
        {"weak ETag alone", head(200, "W/\"v1\"", "", "bytes"), ResponseHead(), "", false},
        {"no validator", head(200, "", "", "bytes"), ResponseHead(), "", false},
        {"an error page", head(404, "\"v1\"", "", "bytes"), ResponseHead(), "", false},
        {"no byte ranges", head(200, "\"v1\"", kDate, ""), ResponseHead(), "", false},
        {"ranges refused", head(200, "\"v1\"", kDate, "none"), ResponseHead(), "", false},
        {"ETag with a lone CR", head(200, "\"a\"\rX-Injected: 1", "", "bytes"), ResponseHead(), "",
         false},
        {"ETag with a LF", head(200, "\"a\"\nX: 1", kDate, "bytes"), ResponseHead(), "", false},
        {"ETag with a tab", head(200, "\"a\tb\"", "", "bytes"), ResponseHead(), "", false},
        {"ETag with DEL", head(200, "\"a\x7f\"", "", "bytes"), ResponseHead(), "", false},
        {"Last-Modified with a NUL", head(200, "", Text("Tue\0", 4), "bytes"), ResponseHead(), "",
         false},
        {"Last-Modified with a CR", head(200, "W/\"v1\"", kDate + "\r", "bytes"), ResponseHead(),
         "", false},
    };
    for (const Case& c : cases) {
        ResumePolicy policy;
        policy.first_answer(c.first, 1000);
        int resumes = 0;
        const bool asked = policy.resume(100, resumes);
        EXPECT_EQ(asked, c.answer.status != 0) << c.what;
        if (!asked) {
            EXPECT_EQ(resumes, 0) << c.what;
            continue;
        }
        EXPECT_EQ(resumes, 1) << c.what;
        EXPECT_EQ(policy.request_lines(),
                  "Range: bytes=100-\r\nIf-Range: " + Text(c.if_range) + "\r\n")
            << c.what;
        EXPECT_EQ(policy.continues(c.answer), c.joined) << c.what;
    }
}

TEST(ResumePolicy, OnlyABodyCutBeforeItsEndIsResumedAndAtMostFiveTimes) {
    const ResponseHead first = head(200, "\"v1\"", "", "bytes");
    struct Case {
        const char* what;
        std::int64_t length;
        std::uint64_t received;
        int resumes_before;
        bool asked;
    } cases[] = {
        {"cut in the middle", 1000, 500, 0, true},
        {"cut a byte before the end", 1000, 999, 0, true},
        {"the fifth resume", 1000, 500, 4, true},
        {"a sixth resume", 1000, 500, 5, false},
        {"broken before the first byte", 1000, 0, 0, true},
        {"all received", 1000, 1000, 0, false},
        {"no length announced", -1, 500, 0, false},
        {"an empty body announced", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        ResumePolicy policy;
        policy.first_answer(first, c.length);
        int resumes = c.resumes_before;
        EXPECT_EQ(policy.resume(c.received, resumes), c.asked) << c.what;
        EXPECT_EQ(resumes, c.resumes_before + (c.asked ? 1 : 0)) << c.what;
    }
}

TEST(FetchPace, AverageCountsOnlyAfterTheBodysFirstStretchAndTheWholeTimeIsCapped) {
    FetchBounds bounds;
    bounds.average_after_ms = 60000;
    bounds.average_bytes_per_s = 2048;
    bounds.whole_ms = 3600000;
    struct Case {
        const char* what;
        std::uint64_t body_at, now;  // ms since the fetch began
        std::uint64_t received;
        bool keeps_up;
    } cases[] = {
        {"a slow first minute", 1000, 60999, 10, true},
        {"past the first minute, below the floor", 1000, 61000, 2048 * 60 - 1, false},
        {"past the first minute, at the floor", 1000, 61000, 2048 * 60, true},
        {"an hour at the floor", 0, 3599999, 2048ULL * 3600, true},
        {"past the whole time", 0, 3600000, 1ULL << 40, false},
    };
    for (const Case& c : cases) {
        FetchPace pace(bounds, 5000);
        EXPECT_TRUE(pace.keeps_up(5000, 0, false)) << c.what;
        EXPECT_TRUE(pace.keeps_up(5000 + c.body_at, 0, true)) << c.what;
        EXPECT_EQ(pace.keeps_up(5000 + c.now, c.received, true), c.keeps_up) << c.what;
    }
}

}  // namespace
}  // namespace tsj
