// The fetch against the suite's own server (tests/http/test_server.py), which run_with_server.sh
// starts and describes through TSJ_* variables. What reaches the server is read back from its
// request log.
#include "tests/http/fetch_env.h"

#include "host/decimal.h"
#include "host/http_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tsj::test {
namespace {

Text env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

Text base(const char* port_variable = "TSJ_HTTP_PORT") {
    return "http://127.0.0.1:" + env(port_variable);
}

Text read_log() {
    std::ifstream in(local_path(env("TSJ_HTTP_LOG")), std::ios::binary);
    return Text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The requests that reached the server since it was made.
class ServerLog {
public:
    ServerLog() : mark_(read_log().size()) {}
    Text since() const { return read_log().substr(mark_); }

private:
    size_t mark_;
};

// The server's bodies are the endless sequence i % 251.
::testing::AssertionResult is_pattern(const Bytes& body, size_t n) {
    if (body.size() != n)
        return ::testing::AssertionFailure() << "size " << body.size() << ", expected " << n;
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(body[i]) != i % 251)
            return ::testing::AssertionFailure() << "byte " << i << " differs";
    return ::testing::AssertionSuccess();
}

std::vector<Text> lines_of(const Text& text) {
    std::vector<Text> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != Text::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

size_t count(const Text& text, const Text& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != Text::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// First in the file, so that no fetch of this process has run yet.
TEST(HttpFetch, AddressesThatAreNotHttpSendNothing) {
    EXPECT_EQ(summary(), "");
    const Text port = env("TSJ_HTTP_PORT");
    const Text cases[] = {
        "",
        "127.0.0.1:" + port + "/bytes?n=5",
        "//127.0.0.1:" + port + "/bytes?n=5",
        "ftp://127.0.0.1:" + port + "/bytes?n=5",
        "file:///etc/hostname",
        // A host name longer than the splitter's buffer.
        "http://" + Text(300, 'a') + ".example:" + port + "/bytes?n=5",
    };
    for (const Text& url : cases) {
        ServerLog log;
        EXPECT_EQ(fetch(url).size(), 0u) << url;
        EXPECT_EQ(log.since(), "") << url;
    }
}

TEST(HttpFetch, RequestCarriesPathAndQueryButNeverTheFragment) {
    struct Case {
        const char* tail;
        const char* request_line;
        size_t body;
    } cases[] = {
        {"/bytes?n=7", "GET /bytes?n=7 HTTP/1.0\r\n", 7},
        {"/bytes?n=7#part", "GET /bytes?n=7 HTTP/1.0\r\n", 7},
        {"/bytes?n=7&x=y#a#b?n=9", "GET /bytes?n=7&x=y HTTP/1.0\r\n", 7},
        {"/bytes#n=9", "GET /bytes HTTP/1.0\r\n", 0},
    };
    for (const Case& c : cases) {
        ServerLog log;
        EXPECT_TRUE(is_pattern(fetch(base() + c.tail), c.body)) << c.tail;
        Text seen = log.since();
        EXPECT_NE(seen.find(c.request_line), Text::npos) << seen;
        EXPECT_EQ(seen.find('#', seen.find('\n') + 1), Text::npos) << seen;
    }
}

// One well-formed request head: the agent text, exactly one Accept line admitting */*, and
// no line that is not "Name: value".
TEST(HttpFetch, RequestHeadIsWellFormed) {
    ServerLog log;
    EXPECT_TRUE(is_pattern(fetch(base() + "/bytes?n=3"), 3));
    Text seen = log.since();
    std::printf("request on the wire:\n%s", seen.c_str());

    std::vector<Text> lines = lines_of(seen);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "GET /bytes?n=3 HTTP/1.0\r");
    EXPECT_EQ(lines.back(), "\r");
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        const Text& line = lines[i];
        size_t colon = line.find(": ");
        EXPECT_TRUE(colon != Text::npos && colon > 0 && line.back() == '\r' &&
                    line.find(':') == colon && line[line.size() - 2] != ' ')
            << "malformed header line: " << line;
    }
    EXPECT_EQ(count(seen, "\nAccept:"), 1u) << seen;
    EXPECT_EQ(count(seen, "\nAccept: */*\r\n"), 1u) << seen;
    EXPECT_NE(seen.find("\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"),
              Text::npos);
    EXPECT_NE(seen.find("\nHost: 127.0.0.1:" + env("TSJ_HTTP_PORT") + "\r\n"), Text::npos);
}

TEST(HttpFetch, BodiesComeBackWhole) {
    struct Case {
        size_t n;
        const char* mode;
    } cases[] = {
        {1, "length"},       {1000, "length"},    {102399, "length"}, {102400, "length"},
        {102401, "length"},  {1234567, "length"}, {0, "chunked"},     {1, "chunked"},
        {250000, "chunked"}, {250000, "close"},
    };
    for (const Case& c : cases) {
        Text url = base() + "/bytes?n=" + std::to_string(c.n) + "&mode=" + c.mode;
        EXPECT_TRUE(is_pattern(fetch(url), c.n)) << url;
    }
}

TEST(HttpFetch, EmptyBodyGivesEmptyBytes) {
    ServerLog log;
    EXPECT_EQ(fetch(base() + "/bytes?n=0"), "");
    EXPECT_NE(log.since().find("GET /bytes?n=0 "), Text::npos);
}

TEST(HttpFetch, FailedResponsesGiveEmptyBytes) {
    struct Case {
        const char* tail;
        bool wine_too;
    } cases[] = {
        {"/status?code=404", true},
        {"/status?code=500", true},
        {"/status?code=304", true},
        {"/auth?user=alice&pass=s3cret", true},
        {"/cut?n=1000&at=10", true},
        {"/cut?n=300000&at=150000", true},
        {"/cut?n=300000&at=0", true},
        // Wine's WinINet ends a chunked body cut short as if it were whole, and hides the
        // chunking from its caller, so the fetch cannot tell.
        {"/cut?n=300000&at=150000&mode=chunked", false},
        {"/redirect?code=302&to=/status%3Fcode%3D404", true},
    };
    for (const Case& c : cases) {
        if (under_wine() && !c.wine_too) continue;
        ServerLog log;
        EXPECT_EQ(fetch(base() + c.tail).size(), 0u) << c.tail;
        EXPECT_NE(log.since().find(Text("GET ") + c.tail), Text::npos) << c.tail;
    }
}

TEST(HttpFetch, UnreachableServersGiveEmptyBytes) {
    FetchBounds quick;
    quick.connect_ms = quick.idle_ms = 1000;
    struct Case {
        const char* what;
        Text url;
    } cases[] = {
        {"refused", "http://127.0.0.1:1/bytes?n=5"},
        {"unresolved", "http://no-such-host.invalid/bytes?n=5"},
        {"connect never completes", "http://127.0.0.1:" + env("TSJ_BLACKHOLE_PORT") + "/x"},
        {"silent after the connect", "http://127.0.0.1:" + env("TSJ_SILENT_PORT") + "/x"},
        {"silent in the TLS handshake", "https://127.0.0.1:" + env("TSJ_SILENT_PORT") + "/x"},
        {"header lines without end", base() + "/headers-forever"},
        {"a head of 11 MB", base() + "/big-head?lines=100000"},
        {"silent before the body", base() + "/stall?n=1000&after=0"},
        {"silent in the body", base() + "/stall?n=300000&after=120000"},
    };
    for (const Case& c : cases) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fetch(c.url, quick).size(), 0u) << c.what;
        // Far below the product's own bounds, so the test's bounds are the ones that acted.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
    }
}

TEST(HttpFetch, RedirectsGiveTheFinalBody) {
    const Text to = "/bytes%3Fn%3D11";
    const Text other = "http%3A//127.0.0.1%3A" + env("TSJ_HTTP2_PORT") + to;
    struct Case {
        Text tail;
        const char* final_listener;
        Bytes body;
    } cases[] = {
        {"/redirect?code=301&to=" + to, "=== http /bytes?n=11", Bytes()},
        {"/redirect?code=302&to=" + to, "=== http /bytes?n=11", Bytes()},
        {"/redirect?code=307&to=" + to, "=== http /bytes?n=11", Bytes()},
        {"/redirect?code=302&to=" + other, "=== http2 /bytes?n=11", Bytes()},
        {"/chain?left=5", "=== http /chain?left=0", "end of chain"},
    };
    for (const Case& c : cases) {
        ServerLog log;
        Bytes body = fetch(base() + c.tail);
        if (c.body.empty())
            EXPECT_TRUE(is_pattern(body, 11)) << c.tail;
        else
            EXPECT_EQ(body, c.body) << c.tail;
        EXPECT_NE(log.since().find(c.final_listener), Text::npos) << c.tail << "\n" << log.since();
    }
}

// WinINet keeps the credentials a server accepted and offers them to that server again, so
// the fetch without credentials goes first.
TEST(HttpFetch, CredentialsOfTheAddressReachTheServer) {
    ServerLog without;
    EXPECT_EQ(fetch(base("TSJ_HTTP2_PORT") + "/bytes?n=2").size(), 2u);
    EXPECT_EQ(without.since().find("Authorization"), Text::npos) << without.since();

    ServerLog log;
    Text url =
        "http://alice:s3cret@127.0.0.1:" + env("TSJ_HTTP2_PORT") + "/auth?user=alice&pass=s3cret";
    EXPECT_EQ(fetch(url), "welcome");
    EXPECT_NE(log.since().find("\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n"), Text::npos)
        << log.since();
}

TEST(HttpFetch, HttpsNeedsATrustedCertificate) {
    Text url = "https://127.0.0.1:" + env("TSJ_HTTPS_PORT") + "/bytes?n=4000";
    ServerLog untrusted;
    EXPECT_EQ(fetch(url).size(), 0u);
    EXPECT_EQ(untrusted.since(), "");

    if (under_wine())
        GTEST_SKIP() << "Wine 8's WinINet rejects the test certificate as of unknown revocation "
                        "status (ERROR_INTERNET_SEC_CERT_REV_FAILED), trusted or not";
    trust_ca(env("TSJ_TEST_CA"), true);
    ServerLog trusted;
    EXPECT_TRUE(is_pattern(fetch(url), 4000));
    EXPECT_NE(trusted.since().find("=== https /bytes?n=4000"), Text::npos);
    // The certificate names 127.0.0.1, not this name.
    EXPECT_EQ(fetch("https://127.0.0.2:" + env("TSJ_HTTPS_PORT") + "/bytes?n=1"), "");
    trust_ca(env("TSJ_TEST_CA"), false);
}

TEST(HttpFetch, AddressWithoutPortUsesTheSchemesDefault) {
    if (env("TSJ_DEFAULT80") == "0" || env("TSJ_DEFAULT443") == "0")
        GTEST_SKIP() << "ports 80 and 443 were taken on this machine";
    trust_ca(env("TSJ_TEST_CA"), true);
    struct Case {
        const char* url;
        const char* listener;
    } cases[] = {
        {"http://127.0.0.1/bytes?n=6", "=== default80 "},
        {"https://127.0.0.1/bytes?n=6", "=== default443 "},
        {"HTTP://127.0.0.1/bytes?n=6", "=== default80 "},
    };
    for (const Case& c : cases) {
        // See HttpsNeedsATrustedCertificate.
        if (under_wine() && Text(c.url).compare(0, 6, "https:") == 0) continue;
        ServerLog log;
        EXPECT_TRUE(is_pattern(fetch(c.url), 6)) << c.url;
        EXPECT_NE(log.since().find(c.listener), Text::npos) << c.url << "\n" << log.since();
    }
    trust_ca(env("TSJ_TEST_CA"), false);
}

// The user's proxy, as the user sets it, read by a fetch in a process of its own as the
// updater reads it when it starts.
TEST(HttpFetch, UsersProxyCarriesTheRequestFromTheFirstOn) {
    const Text proxy = "127.0.0.1:" + env("TSJ_TINYPROXY_PORT");
    use_proxy(proxy, "localhost");
    ServerLog through;
    ChildFetch proxied = fetch_in_new_process(base() + "/bytes?n=9");
    const Text seen = through.since();
    ServerLog direct;
    ChildFetch bypassed =
        fetch_in_new_process("http://localhost:" + env("TSJ_HTTP_PORT") + "/bytes?n=8");
    const Text direct_seen = direct.since();

    use_proxy("127.0.0.1:" + env("TSJ_TINYPROXY_AUTH_PORT"));
    ServerLog refused;
    ChildFetch asked = fetch_in_new_process(base() + "/bytes?n=7");
    use_proxy("");

    ASSERT_TRUE(proxied.ran && bypassed.ran && asked.ran);
    EXPECT_TRUE(is_pattern(proxied.body, 9));
    EXPECT_NE(seen.find("=== http /bytes?n=9\n"), Text::npos) << seen;
    EXPECT_NE(seen.find("tsj-tinyproxy"), Text::npos) << "no Via of the proxy:\n" << seen;

    EXPECT_TRUE(is_pattern(bypassed.body, 8)) << "the bypass list names localhost";
    EXPECT_NE(direct_seen.find("=== http /bytes?n=8\n"), Text::npos) << direct_seen;
    EXPECT_EQ(direct_seen.find("tsj-tinyproxy"), Text::npos) << direct_seen;

    EXPECT_EQ(asked.body, "") << "a proxy asking for credentials gives no body";
    // Wine's WinINet hands the proxy's 407 on as a 401, so only the Linux port can name it.
    EXPECT_EQ(
        asked.summary.compare(0, under_wine() ? 7 : 11, under_wine() ? "status," : "proxy_auth,"),
        0)
        << asked.summary;
    EXPECT_EQ(refused.since(), "");
}

// The server's /range resource is cut the first `cuts` times, each answer sending `at` bytes
// of its part.
TEST(HttpFetch, CutBodyIsResumedByteForByteOnlyFromTheSameResource) {
    FetchBounds quick;
    quick.resume_unit_ms = 10;
    quick.idle_ms = 1500;
    struct Case {
        const char* what;
        const char* query;
        int resumes;               // -1: the fetch fails
        bool from_the_cut = true;  // the first resume asks from byte 100000
    } cases[] = {
        {"cut once", "n=300000&at=100000&cuts=1", 1},
        {"cut twice", "n=300000&at=100000&cuts=2", 2},
        // A read that times out keeps none of its bytes on Windows, so the resume asks from
        // the last whole chunk there.
        {"stalled once", "n=300000&at=250000&cuts=1&how=stall", 1, false},
        {"Last-Modified as the validator", "n=300000&at=100000&cuts=1&etag=none&lm=1", 1},
        {"cut five times", "n=300000&at=20000&cuts=5", 5},
        {"cut six times", "n=300000&at=20000&cuts=6", -1},
        {"range answered with the whole body", "n=300000&at=100000&cuts=1&answer=200", -1},
        {"range answered with another total", "n=300000&at=100000&cuts=1&answer=total", -1},
        {"ETag changed between the attempts", "n=300000&at=100000&cuts=1&etag=changing", -1},
        {"a 206 of another file without the ETag", "n=300000&at=100000&cuts=1&answer=other", -1},
        {"an ETag holding a lone CR", "n=300000&at=100000&cuts=1&etag=cr", -1},
        {"an ETag holding a control byte", "n=300000&at=100000&cuts=1&etag=ctl", -1},
        {"a weak ETag only", "n=300000&at=100000&cuts=1&etag=weak", -1},
        {"no Accept-Ranges", "n=300000&at=100000&cuts=1&ranges=none", -1},
    };
    int id = 0;
    for (const Case& c : cases) {
        const Text tail = "/range?" + Text(c.query) + "&id=" + std::to_string(++id);
        ServerLog log;
        const Bytes body = fetch(base() + tail, quick);
        const Text seen = log.since();
        if (c.resumes < 0) {
            EXPECT_EQ(body.size(), 0u) << c.what;
            // No byte of a header that the server sent goes back to it as a line of its own.
            EXPECT_EQ(seen.find("X-Injected"), Text::npos) << c.what << "\n" << seen;
            continue;
        }
        EXPECT_TRUE(is_pattern(body, 300000)) << c.what;
        EXPECT_NE(summary().find(", resumes " + std::to_string(c.resumes) + ","), Text::npos)
            << c.what << ": " << summary();
        EXPECT_EQ(count(seen, "\nRange: bytes="), static_cast<size_t>(c.resumes)) << seen;
        if (c.from_the_cut) {
            EXPECT_NE(seen.find("\nRange: bytes=100000-\r\n"), Text::npos) << c.what << "\n"
                                                                           << seen;
        }
        EXPECT_EQ(count(seen, "\nIf-Range: "), static_cast<size_t>(c.resumes)) << seen;
    }
}

// The body bytes that the server has sent for its /range or /slow resource id.
std::uint64_t served(const Text& id) {
    std::uint64_t count = UINT64_MAX;
    read_decimal(fetch(base() + "/served?id=" + id), UINT64_MAX, &count);
    return count;
}

// A fetch that breaks past its resumes leaves what it received, named as the server named
// it; the next fetch (the next run's) asks for the rest alone and joins it.
TEST(HttpFetch, BrokenFetchLeavesAPartWhoseRestAloneTheNextFetchAsksFor) {
    FetchBounds quick;
    quick.resume_unit_ms = 10;
    quick.idle_ms = 1500;
    struct Case {
        const char* what;
        const char* query;  // six cuts: one more than the fetch resumes
        const char* validator;
    } cases[] = {
        {"named by its ETag", "n=300000&at=20000&cuts=6", "\"v1\""},
        {"named by its date", "n=300000&at=20000&cuts=6&etag=none&lm=1",
         "Tue, 01 Oct 2024 10:00:00 GMT"},
    };
    int id = 0;
    for (const Case& c : cases) {
        const Text resource = "part" + std::to_string(++id);
        const Text url = base() + "/range?" + c.query + "&id=" + resource;
        PartialBody part;
        EXPECT_EQ(fetch(url, quick, true, &part), "") << c.what;
        EXPECT_EQ(summary().compare(0, 4, "cut,"), 0) << c.what << ": " << summary();
        EXPECT_EQ(part.validator, c.validator);
        EXPECT_EQ(part.length, 300000u);
        const std::size_t kept = part.bytes.size();
        ASSERT_TRUE(kept > 0 && kept < 300000) << c.what << ": " << kept;
        EXPECT_TRUE(is_pattern(part.bytes, kept)) << c.what;

        const std::uint64_t before = served(resource);
        ServerLog log;
        EXPECT_TRUE(is_pattern(fetch(url, quick, true, &part), 300000))
            << c.what << ": " << summary();
        const Text seen = log.since();
        EXPECT_EQ(served(resource) - before, 300000 - kept) << c.what << ": only the rest";
        EXPECT_NE(seen.find("\nRange: bytes=" + std::to_string(kept) + "-\r\n"), Text::npos)
            << seen;
        EXPECT_NE(seen.find("\nIf-Range: " + Text(c.validator) + "\r\n"), Text::npos) << seen;
        EXPECT_EQ(part.bytes, "") << "a whole body leaves no part";
    }
}

// A part given to a fetch is joined to nothing but its own rest: another build at the address
// (another validator, or a server that ignores the range) is fetched whole, and an answer
// that is neither drops the part; a server that cannot be reached leaves it as it was.
TEST(HttpFetch, PartTakenUpIsJoinedToItsOwnRestOnly) {
    FetchBounds quick;
    quick.connect_ms = quick.idle_ms = 1500;
    const Bytes first = fetch(base() + "/bytes?n=100000");
    ASSERT_TRUE(is_pattern(first, 100000));
    struct Case {
        const char* what;
        Text tail;
        Bytes kept;
        const char* validator;
        bool whole;       // the answer is the whole resource, from its first byte
        bool part_stays;  // the part is left as it was given
    } cases[] = {
        {"another validator", "/range?n=300000&id=other1", Bytes(100000, 'x'), "\"v0\"", true,
         false},
        {"a range ignored", "/range?n=300000&answer=200&id=other2", Bytes(100000, 'x'), "\"v1\"",
         true, false},
        {"another total", "/range?n=300000&answer=total&id=other3", first, "\"v1\"", false, false},
        {"a range of another file", "/range?n=300000&answer=other&id=other4", first, "\"v1\"",
         false, false},
        {"an error status", "/status?code=416", first, "\"v1\"", false, false},
        {"no server", "http://127.0.0.1:1/x", first, "\"v1\"", false, true},
    };
    for (const Case& c : cases) {
        PartialBody part{c.kept, c.validator, 300000};
        const Text url = c.tail[0] == '/' ? base() + c.tail : c.tail;
        const Bytes body = fetch(url, quick, true, &part);
        if (c.whole)
            EXPECT_TRUE(is_pattern(body, 300000)) << c.what << ": " << summary();
        else
            EXPECT_EQ(body.size(), 0u) << c.what;
        EXPECT_EQ(part.bytes, c.part_stays ? c.kept : Bytes()) << c.what << ": " << summary();
    }
}

// Silence in the body is resumed like a cut, also when the window's floor and the idle bound
// are the same time (as the product's are), so that either may see it first.
TEST(HttpFetch, SilenceInTheBodyIsResumed) {
    FetchBounds quick;
    quick.resume_unit_ms = 10;
    quick.idle_ms = quick.window_ms = 1500;
    ServerLog log;
    EXPECT_TRUE(is_pattern(
        fetch(base() + "/range?n=300000&at=4096&cuts=2&how=stall&id=silence", quick), 300000))
        << summary();
    EXPECT_NE(summary().find(", resumes 2,"), Text::npos) << summary();
    EXPECT_EQ(count(log.since(), "\nRange: bytes="), 2u) << log.since();
}

// A progress window of the test's own: what the fetch showed in it, and a Cancel pressed at
// its cancel_at-th look (0: never).
struct Watched {
    int made = 0, open = 0, cancel_at = 0;
    Text title;
    std::vector<Text> texts;
    std::vector<int> percents;
};
Watched watched;

class WatchingWindow : public ProgressWindow {
public:
    WatchingWindow() { ++watched.made; }
    ~WatchingWindow() override { --watched.open; }
    bool open(const Text& title, const Text&) override {
        ++watched.open;
        watched.title = title;
        return true;
    }
    bool show(const Text& text, int percent) override {
        watched.texts.push_back(text);
        watched.percents.push_back(percent);
        return watched.cancel_at == 0 || int(watched.texts.size()) < watched.cancel_at;
    }
};

// A download shows its progress only once it has lasted about two seconds, and Cancel ends
// it at once as a failed fetch, whose word says so.
TEST(HttpFetch, LongFetchShowsItsProgressAndCancelEndsIt) {
    fetch_progress_setting() = ProgressSetting{"Updater", "Stop", make_window<WatchingWindow>};
    const Text slow = base() + "/slow?n=300000&pieces=8&pause=0.5";

    watched = Watched();
    EXPECT_TRUE(is_pattern(fetch(base() + "/slow?n=3000&pieces=2&pause=0.3"), 3000));
    EXPECT_EQ(watched.made, 0) << "a short fetch stays unseen";

    watched = Watched();
    EXPECT_TRUE(is_pattern(fetch(slow), 300000)) << summary();
    EXPECT_EQ(watched.made, 1);
    EXPECT_EQ(watched.open, 0) << "closed at the end of the fetch";
    EXPECT_EQ(watched.title, "Updater");
    ASSERT_FALSE(watched.texts.empty());
    EXPECT_NE(watched.texts.back().find(" KB of 292 KB ("), Text::npos) << watched.texts.back();
    for (size_t i = 1; i < watched.percents.size(); ++i)
        EXPECT_LE(watched.percents[i - 1], watched.percents[i]);
    EXPECT_GT(watched.percents.front(), 0) << "the body had begun";

    watched = Watched();
    watched.cancel_at = 1;
    ServerLog log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(slow), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500))
        << "ended at the Cancel, not at the body's end";
    EXPECT_EQ(summary().compare(0, 10, "cancelled,"), 0) << summary();
    EXPECT_EQ(watched.open, 0) << "the window goes with the Cancel";
    EXPECT_EQ(count(log.since(), "GET /slow"), 1u) << "a cancel is never resumed";
    fetch_progress_setting() = ProgressSetting();
}

// What a cancelled fetch received is left for the next, which asks for the rest alone.
TEST(HttpFetch, CancelledFetchLeavesWhatItReceivedForTheNext) {
    fetch_progress_setting() = ProgressSetting{"Updater", "Stop", make_window<WatchingWindow>};
    const Text url = base() + "/slow?n=300000&pieces=8&pause=0.5&id=cancelled";
    watched = Watched();
    watched.cancel_at = 1;
    PartialBody part;
    EXPECT_EQ(fetch(url, FetchBounds(), true, &part), "");
    fetch_progress_setting() = ProgressSetting();
    EXPECT_EQ(summary().compare(0, 10, "cancelled,"), 0) << summary();
    const std::size_t kept = part.bytes.size();
    ASSERT_TRUE(kept > 0 && kept < 300000) << kept;
    EXPECT_TRUE(is_pattern(part.bytes, kept));
    EXPECT_EQ(part.validator, "\"slow1\"");

    // Counted under a name of its own: the server goes on writing the cancelled answer's
    // pieces until it notices that the client has gone.
    EXPECT_TRUE(is_pattern(fetch(url + "-next", FetchBounds(), true, &part), 300000)) << summary();
    EXPECT_EQ(served("cancelled-next"), 300000 - kept);
}

// However steady, a transfer ends once its average falls below the floor past the body's
// first stretch, or once the whole fetch has taken its time.
TEST(HttpFetch, WholeFetchIsBoundedInTime) {
    struct Case {
        const char* what;
        unsigned long average_bytes_per_s, whole_ms;
    } cases[] = {
        {"below the average", 100, 60000},
        {"past the whole time", 0, 2500},
    };
    for (const Case& c : cases) {
        FetchBounds slow;
        slow.average_after_ms = 1000;
        slow.average_bytes_per_s = c.average_bytes_per_s;
        slow.whole_ms = c.whole_ms;
        // 20 bytes a second keep every window's and the idle bound's floor.
        slow.window_ms = 60000;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fetch(base() + "/trickle?n=1000&every=0.05", slow), "") << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.what;
        EXPECT_EQ(summary().compare(0, 9, "too_slow,"), 0) << c.what << ": " << summary();
    }
}

TEST(HttpFetch, TrickleEndsOnceAWindowBringsLessThanAKilobyte) {
    FetchBounds slow;
    slow.idle_ms = 10000;
    slow.window_ms = 3000;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(base() + "/trickle?n=1000&every=0.5", slow), "");
    // A byte every half second never lets the idle bound act.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    EXPECT_EQ(summary().compare(0, 8, "stalled,"), 0) << summary();

    // A short body, slow but done within the window, is whole.
    EXPECT_TRUE(is_pattern(fetch(base() + "/trickle?n=4&every=0.3", slow), 4)) << summary();
}

TEST(HttpFetch, BodiesPastTheSizeLimitFail) {
    FetchBounds small;
    small.max_body = 1 << 20;
    struct Case {
        const char* tail;
        bool whole;
    } cases[] = {
        {"/bytes?n=1048576", true},
        {"/bytes?n=1048576&mode=close", true},
        {"/bytes?n=1048576&mode=chunked", true},
        {"/bytes?n=1048577", false},
        {"/bytes?n=1000000000000&mode=close", false},
        {"/bytes?n=1000000000000&mode=chunked", false},
    };
    for (const Case& c : cases) {
        const Bytes body = fetch(base() + c.tail, small);
        if (c.whole) {
            EXPECT_TRUE(is_pattern(body, 1 << 20)) << c.tail;
            continue;
        }
        EXPECT_EQ(body.size(), 0u) << c.tail;
        EXPECT_EQ(summary().compare(0, 10, "too_large,"), 0) << c.tail << ": " << summary();
    }
    // An announced length past the limit fails before a byte of the body is read.
    fetch(base() + "/bytes?n=1048577", small);
    EXPECT_NE(summary().find(", received 0 of 1048577 bytes,"), Text::npos) << summary();
}

// Without a digest or a key, only the channel vouches for the build: an https address may not
// lead to http. With a pin the bytes are checked anyway, and the redirect is followed.
TEST(HttpFetch, RedirectFromHttpsToHttpOnlyForAPinnedBuild) {
    if (under_wine()) GTEST_SKIP() << "see HttpsNeedsATrustedCertificate";
    trust_ca(env("TSJ_TEST_CA"), true);
    const Text url = "https://127.0.0.1:" + env("TSJ_HTTPS_PORT") +
                     "/redirect?code=302&to=http%3A//127.0.0.1%3A" + env("TSJ_HTTP_PORT") +
                     "/bytes%3Fn%3D11";
    ServerLog log;
    EXPECT_EQ(fetch(url), "");
    EXPECT_EQ(summary().compare(0, 18, "insecure_redirect,"), 0) << summary();
    EXPECT_EQ(log.since().find("=== http /bytes"), Text::npos) << log.since();

    EXPECT_TRUE(is_pattern(fetch(url, FetchBounds(), true), 11)) << summary();
    // https to https, and http to http, stay as they were.
    const Text secure =
        "https://127.0.0.1:" + env("TSJ_HTTPS_PORT") + "/redirect?code=302&to=/bytes%3Fn%3D12";
    EXPECT_TRUE(is_pattern(fetch(secure), 12)) << summary();
    trust_ca(env("TSJ_TEST_CA"), false);
}

TEST(HttpFetch, RedirectsEndAfterTwenty) {
    EXPECT_EQ(fetch(base() + "/chain?left=20"), "end of chain");
    EXPECT_NE(summary().find(", redirects 20"), Text::npos) << summary();

    EXPECT_EQ(fetch(base() + "/chain?left=21"), "");
    EXPECT_EQ(summary().compare(0, 14, "redirect_loop,"), 0) << summary();

    ServerLog log;
    EXPECT_EQ(fetch(base() + "/loop?x=1"), "");
    EXPECT_EQ(count(log.since(), "=== http /loop?x=1\n"), 21u);
}

TEST(HttpFetch, BlanksOfTheAddressAreSentAsEscapes) {
    const Text folder = env("TSJ_HTTP_ROOT") + "/dir with blank";
    std::filesystem::create_directories(local_path(folder));
    std::ofstream(local_path(folder + "/new build.bin"), std::ios::binary) << "built";
    ServerLog log;
    EXPECT_EQ(fetch(base() + "/dir with blank/new build.bin?v=1 2"), "built");
    EXPECT_NE(log.since().find("GET /dir%20with%20blank/new%20build.bin?v=1%202 HTTP/1.0\r\n"),
              Text::npos)
        << log.since();
}

TEST(HttpFetch, SummaryTellsTheOutcomeAndNeverTheCredentials) {
    struct Case {
        Text url;
        const char* starts;
        bool client_code;
    } cases[] = {
        {base() + "/bytes?n=120",
         "ok, status 200, error 0, received 120 of 120 bytes, resumes 0, redirects 0", false},
        {base() + "/bytes?n=5&mode=chunked",
         "ok, status 200, error 0, received 5 of unknown bytes,", false},
        {base() + "/redirect?code=302&to=/status%3Fcode%3D404", "status, status 404, error 0,",
         false},
        {"http://alice:s3cret@127.0.0.1:" + env("TSJ_HTTP_PORT") + "/status?code=403",
         "status, status 403,", false},
        {"http://127.0.0.1:1/x", "connect, status 0, error ", true},
        {"ftp://127.0.0.1/x", "address, status 0, error 0,", false},
    };
    for (const Case& c : cases) {
        fetch(c.url);
        const Text line = summary();
        EXPECT_EQ(line.compare(0, std::strlen(c.starts), c.starts), 0) << c.url << ": " << line;
        EXPECT_EQ(line.find("alice"), Text::npos) << line;
        EXPECT_EQ(line.find("s3cret"), Text::npos) << line;
        if (c.client_code) {
            EXPECT_EQ(line.find("error 0,"), Text::npos) << "the client's code: " << line;
        }
    }
}

}  // namespace
}  // namespace tsj::test
