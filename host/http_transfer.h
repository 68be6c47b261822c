// What both fetches (win32/http_win32.cpp on WinINet, posix/http_posix.cpp on libcurl) decide
// the same way: how long each phase may take, how large a body may grow, when a cut transfer
// is resumed, how the address's blanks are sent, and the one-line summary of a fetch.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/ascii_text.h"
#include "host/host.h"

namespace tsj {

// What both fetches send as their User-Agent: the one that every server and proxy since the
// oldest Windows this build starts on has let through.
constexpr char kAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

// The bounds of one fetch. The hosts pass the defaults; the fetch's own tests shorten them.
struct FetchBounds {
    // A connect (and a TLS handshake) that has not completed in 30 s will not: SYN retries on
    // a lossy line are over well before that.
    unsigned long connect_ms = 30000;
    // 60 s of silence allows a server that pauses to build a large file while still freeing
    // the user's machine from a dead peer.
    unsigned long idle_ms = 60000;
    // Once the body has begun, 1 KiB must arrive within each window: a server that sends a
    // byte just before each idle time-out would otherwise hold the update for ever. Slower
    // than this no build of a useful size would ever arrive anyway.
    unsigned long window_ms = 60000;
    // The pause before the n-th resume is unit << (n - 1): 1, 2, 4, 8, 16 s.
    unsigned long resume_unit_ms = 1000;
    // The caller's bound on the body (host.h, http_read_file).
    std::uint64_t max_body = kMaxBuildBytes;
};
// The response head (status line and headers, after connect and handshake) of each request
// must be whole within the connect and idle bounds together.
inline unsigned long head_deadline_ms(const FetchBounds& bounds) { return bounds.connect_ms + bounds.idle_ms; }

// Bounded like a browser: a longer chain is a loop in all but name.
constexpr int kMaxRedirects = 20;
constexpr int kMaxResumes = 5;
// Far above any real server's head (proxies and servers refuse requests with heads past
// 8 to 64 KiB), and small enough that an endless one is refused long before memory runs out.
constexpr std::uint64_t kMaxHeadBytes = 256 * 1024;
constexpr std::uint64_t kWindowBytes = 1024;

// The address with each blank written as %20, which every server reads back as the blank;
// WinINet would send it raw and libcurl refuses an address holding one.
Text escape_blanks(const Text& text);

// The If-Range value for a resume of a response with these headers (each empty when absent):
// a strong ETag, else Last-Modified, else the empty text (no resume). A weak ETag cannot
// name a range (RFC 9110, 13.1.5).
Text resume_validator(const Text& etag, const Text& last_modified);

// True when a Content-Range value is "bytes <from>-<last>/<total>" with this from and total,
// and last the total's final byte.
bool content_range_continues(const Text& content_range, std::uint64_t from, std::uint64_t total);

// The rest of a header value as a number; false when it is not a plain decimal number.
bool parse_decimal(std::string_view text, std::uint64_t& value);

// Watches that 1 KiB arrives within each window once the body has begun.
class SlowTransferWatch {
public:
    explicit SlowTransferWatch(unsigned long window_ms) : window_ms_(window_ms) {}
    // now_ms from any monotonic clock; received counts all body bytes so far.
    // False when the transfer is too slow to go on.
    bool keeps_up(std::uint64_t now_ms, std::uint64_t received);

private:
    unsigned long window_ms_;
    bool started_ = false;
    std::uint64_t mark_ms_ = 0, mark_bytes_ = 0;
};

// The platform's sleep and monotonic clock, in each fetch's own file.
void pause_ms(unsigned long ms);
std::uint64_t monotonic_ms();

// What happened in the last fetch, for Host::last_fetch_summary.
struct FetchReport {
    long status = 0;             // of the last response, 0 before one
    unsigned long error = 0;     // the client's code of a failure
    std::uint64_t received = 0;  // body bytes kept
    std::int64_t announced = -1; // the resource's whole length, -1 when unannounced
    int resumes = 0, redirects = 0;
    const char* failure = nullptr;  // one word, null on success
    bool done = false;              // a fetch has run

    void fail(const char* word, unsigned long code = 0) {
        if (!failure) failure = word;
        if (!error) error = code;
    }
    Text summary() const;
};

}  // namespace tsj
