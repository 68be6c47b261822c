// How the fetch drives WinINet, through the options of http_win32.h. The first test needs a
// process that has not opened its Internet handle yet, so it stays first in this file.
#include "host/win32/http_win32.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tsj {
namespace {

Text base() {
    const char* port = std::getenv("TSJ_HTTP_PORT");
    return Text("http://127.0.0.1:") + (port ? port : "");
}

// A fetch that counts, in opened, whether it tried to open the process's Internet handle.
Bytes fetch_counting(const Text& url, int& opened, bool fail_the_opening = false) {
    HttpFetchTrace trace;
    Win32FetchOptions options;
    options.fail_internet_open = fail_the_opening;
    options.trace = &trace;
    Bytes body = http_fetch_win32(url, false, options);
    opened += trace.opened_internet;
    return body;
}

TEST(HttpInternetHandle, OpenedOnceByTheFirstFetchThatNeedsItAndRetriedAfterAFailure) {
    int opened = 0;
    for (const char* url : {"", "no scheme", "ftp://127.0.0.1/x"})
        EXPECT_EQ(fetch_counting(url, opened), "");
    EXPECT_EQ(opened, 0);

    EXPECT_EQ(fetch_counting(base() + "/bytes?n=5", opened, true), "");
    EXPECT_EQ(opened, 1);

    EXPECT_EQ(fetch_counting(base() + "/bytes?n=5", opened).size(), 5u);
    EXPECT_EQ(fetch_counting(base() + "/bytes?n=5", opened).size(), 5u);
    EXPECT_EQ(fetch_counting(base() + "/status?code=404", opened), "");
    EXPECT_EQ(fetch_counting(base() + "/bytes?n=5", opened).size(), 5u);
    EXPECT_EQ(opened, 2);
}

TEST(HttpChunkSize, FollowsTheAnnouncedLength) {
    struct Case {
        const char* content_length;
        unsigned chunk;
    } cases[] = {
        {nullptr, 10240},
        {"", 10240},
        {"abc", 10240},
        {"0", 10240},
        {"-5", 10240},
        {"-0", 10240},
        {"1", 2},
        {"  42", 43},
        {"\t+7", 8},
        {"12abc", 13},
        {"102399", 102400},
        {"102400", 102400},
        {"102401", 102400},
        {"2147483647", 102400},
        {"99999999999999", 102400},
        {"-99999999999999", 10240},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_chunk_size(c.content_length), c.chunk)
            << (c.content_length ? c.content_length : "(no header)");
}

// A synchronous read fills the chunk, so a body below the largest chunk comes in one read
// and the next read reports the end.
TEST(HttpChunkSize, ReadsFollowTheChunkSize) {
    struct Case {
        const char* query;
        size_t n;
        unsigned chunk;
        unsigned reads;
    } cases[] = {
        {"n=1", 1, 2, 2},
        {"n=102399", 102399, 102400, 2},
        {"n=102400", 102400, 102400, 2},
        {"n=1024000", 1024000, 102400, 11},
        {"n=102400&mode=close", 102400, 10240, 11},
        {"n=102400&mode=chunked", 102400, 10240, 11},
    };
    for (const Case& c : cases) {
        HttpFetchTrace trace;
        Win32FetchOptions options;
        options.trace = &trace;
        Bytes body = http_fetch_win32(base() + "/bytes?" + c.query, false, options);
        EXPECT_EQ(body.size(), c.n) << c.query;
        EXPECT_EQ(trace.chunk_size, c.chunk) << c.query;
        EXPECT_EQ(trace.reads, c.reads) << c.query;
    }
}

// The largest the process's working set has been so far. (Wine's peak of the committed memory
// is no peak: it can fall.)
std::uint64_t peak_working_set() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
               ? counters.PeakWorkingSetSize
               : 0;
}

// Wine's WinINet keeps every header line while its send call runs, tens of megabytes a
// second, and no bound of its own ends that call. With the product's bounds, whose stall
// bound alone would let it run for a minute and a half, a head without end fails as too
// large, and the memory it took stays bounded while the process runs on: a call left to run
// would go on growing after the fetch has returned.
TEST(HttpHeadBound, HeadWithoutEndFailsAsTooLargeAndTheMemoryItTakesStaysBounded) {
    const std::uint64_t before = peak_working_set();
    const DWORD start = GetTickCount();
    EXPECT_EQ(http_fetch_win32(base() + "/headers-forever", false, Win32FetchOptions()), "");
    const DWORD took = GetTickCount() - start;
    const Text summary = http_summary_win32();
    Sleep(15000);
    const std::uint64_t grown = peak_working_set() - before;
    std::printf(
        "head without end: the fetch ended after %lu ms (%s); the working set peaked "
        "%lu KiB above its start over the %lu ms\n",
        static_cast<unsigned long>(took), summary.c_str(), static_cast<unsigned long>(grown / 1024),
        static_cast<unsigned long>(took + 15000));
    EXPECT_NE(summary.find("header_limit"), Text::npos) << summary;
    EXPECT_LT(grown, std::uint64_t(64) << 20);
}

}  // namespace
}  // namespace tsj
