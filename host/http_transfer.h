// What both fetches (win32/http_win32.cpp on WinINet, posix/http_posix.cpp on libcurl) decide
// the same way: how long each phase may take, how large a body may grow, when a cut transfer
// is resumed, how the address's blanks are sent, and the one-line summary of a fetch.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/ascii_text.h"
#include "host/host.h"
#include "host/web_address.h"

namespace tsj {

// What both fetches send as their User-Agent: the one that every server and proxy since the
// oldest Windows this build starts on has let through.
constexpr char kAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// What the fetches of this process send in its place: kAgent until Host::set_fetch_agent.
Text& fetch_agent_text();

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
    // A body that keeps just above the window's floor would still hold the update (and the
    // target's lock) for as long as its length allows: past its first minute the whole
    // transfer must average 2 KiB a second (slower than any modem), and no fetch goes on
    // past four hours, however long the body.
    unsigned long average_after_ms = 60000;
    unsigned long average_bytes_per_s = 2048;
    unsigned long whole_ms = 4UL * 3600 * 1000;
    // The caller's bound on the body (host.h, http_read_file); none until it is set.
    std::uint64_t max_body = UINT64_MAX;
};
// The response head (status line and headers, after connect and handshake) of each request
// must be whole within the connect and idle bounds together.
inline unsigned long head_deadline_ms(const FetchBounds& bounds) {
    return bounds.connect_ms + bounds.idle_ms;
}
// The pause before the resume-th resume.
inline unsigned long resume_pause_ms(const FetchBounds& bounds, int resume) {
    return bounds.resume_unit_ms << (resume - 1);
}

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

// True when a value the server sent may go back to it in a header line: no byte below 0x20
// and no 0x7F, so that no CR, LF or other control byte of a hostile server reaches a request.
bool is_header_safe(const Text& value);

// The conditional request's header line (CR LF ended) for a validator of FeedFetch: an ETag
// goes in If-None-Match, anything else is a date; empty for none or an unsafe one.
Text conditional_line(const Text& validator);

// True when a Content-Range value is "bytes <from>-<last>/<total>" with this from and total,
// and last the total's final byte, each number in plain decimal digits.
bool content_range_continues(const Text& content_range, std::uint64_t from, std::uint64_t total);

// The header fields of a response that the fetches read, each empty when absent; named in
// kHeadFieldNames, in this order.
enum HeadField { kEtag, kLastModified, kAcceptRanges, kContentRange, kLocation, kHeadFields };
extern const char* const kHeadFieldNames[kHeadFields];

struct ResponseHead {
    long status = 0;
    Text field[kHeadFields];
};

// When a body that broke is asked for its rest, and whether an answer is that rest: one rule
// for both fetches, so that what they join can never differ.
class ResumePolicy {
public:
    // The first 2xx answer of the fetch and the length it announced (-1 for none). Its
    // validator is a strong ETag, else Last-Modified; a weak ETag cannot name a range
    // (RFC 9110, 13.1.5), and one holding a control byte is no validator at all.
    void first_answer(const ResponseHead& head, std::int64_t length);
    const Text& validator() const { return by_etag_ ? etag_ : last_modified_; }
    // The answer's ETag, weak or strong, else Last-Modified: what a conditional request names.
    const Text& answer_validator() const { return etag_.empty() ? last_modified_ : etag_; }

    // For a body that broke (cut, or silent or trickling past its bounds) after received
    // bytes: true when its rest is to be asked for (after resume_pause_ms); counts the
    // resume in resumes. The answer must have been a 2xx that named itself, took byte ranges
    // and announced its length, and resumes are left. A body broken before its first byte
    // counts too: a read on Windows that times out keeps none of the bytes it had.
    bool resume(std::uint64_t received, int& resumes);

    // The header lines of the resume, each ending in CR LF.
    Text request_lines() const;

    // True when the answer to the resume is the rest of the same resource: 206 from the byte
    // asked for with the same total, and the same validators as the first answer (a 206
    // carries the ETag a 200 would, RFC 9110, 15.3.7), so that no other file of the same
    // size is ever joined to the first bytes. Once false, leave keeps nothing.
    bool continues(const ResponseHead& answer);

    // In place of first_answer, for a fetch that takes up a part an earlier one left: the
    // first request is a resume from the part's end. Of the answer only its validator is
    // known, so a 206 continues it when its own validator (as first_answer picks it) is the
    // part's.
    void take_up(const PartialBody& part);
    // What a failed fetch leaves in part: the bytes received, when they are a beginning that
    // a later fetch can take up; else none.
    void leave(Bytes&& received, PartialBody* part) const;

private:
    Text etag_, last_modified_;
    bool by_etag_ = false, named_ = false;  // named_: the answer can be asked for a range
    bool taken_up_ = false, refused_ = false;
    std::int64_t length_ = -1;
    std::uint64_t from_ = 0;
};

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

// Watches the whole fetch, resumes and their pauses included: the average rate once the body
// has gone on past its first minute, and the overall time.
class FetchPace {
public:
    FetchPace(const FetchBounds& bounds, std::uint64_t now_ms)
        : bounds_(bounds), start_ms_(now_ms) {}
    // received counts all body bytes kept so far; body_began once the first body has begun.
    // False when the fetch is too slow to go on.
    bool keeps_up(std::uint64_t now_ms, std::uint64_t received, bool body_began);

private:
    const FetchBounds& bounds_;
    std::uint64_t start_ms_, body_ms_ = 0;
    bool began_ = false;
};

// The window that shows a long fetch's progress: each platform's own, in its own file.
// Destroying it closes the window.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    // Shows the window, titled title, with a bar and a button labelled cancel (both UTF-8);
    // false when none could be shown, and the fetch then goes on unseen.
    virtual bool open(const Text& title, const Text& cancel) = 0;
    // Shows text and percent (0 to 100, or -1 where the length is unknown) and handles the
    // window's messages. False once the user has asked to cancel.
    virtual bool show(const Text& text, int percent) = 0;
};

// What every later fetch of the process shows its progress in (Host::show_fetch_progress):
// no window while make is null. A setting rather than a call, so that the fetch builds
// without the platform's windows (its tests and benchmark), and its tests can watch it.
struct ProgressSetting {
    Text title, cancel;
    std::unique_ptr<ProgressWindow> (*make)() = nullptr;
};
ProgressSetting& fetch_progress_setting();
// ProgressSetting's make for a window class.
template <class Window>
std::unique_ptr<ProgressWindow> make_window() {
    return std::unique_ptr<ProgressWindow>(new Window());
}

// What both fetches call as the body arrives: nothing is shown for the first
// kProgressDelayMs, so that a short download stays unseen as before, then the window.
class FetchProgress {
public:
    explicit FetchProgress(std::uint64_t now_ms) : start_ms_(now_ms) {}
    // received counts the body's bytes kept, total is the resource's length (-1 unknown).
    // False once the user has cancelled: the fetch then ends with the word "cancelled".
    bool keeps_going(std::uint64_t now_ms, std::uint64_t received, std::int64_t total);
    bool cancelled() const { return cancelled_; }

private:
    std::uint64_t start_ms_, shown_ms_ = 0;
    std::unique_ptr<ProgressWindow> window_;
    bool tried_ = false, cancelled_ = false;
};
// About two seconds: shorter, and every download on a good line would flash a window.
constexpr std::uint64_t kProgressDelayMs = 2000;

// The window's line: "340 KB of 1200 KB (28%)", or "340 KB" without a length; numbers only,
// so that it reads alike in every language.
Text progress_text(std::uint64_t received, std::int64_t total);
// received of total in whole percent, 0 to 100; -1 without a total.
int progress_percent(std::uint64_t received, std::int64_t total);

// The platform's sleep and monotonic clock, in each fetch's own file.
void pause_ms(unsigned long ms);
std::uint64_t monotonic_ms();

// What happened in the last fetch, for Host::last_fetch_summary.
struct FetchReport {
    long status = 0;             // of the last response, 0 before one
    unsigned long error = 0;     // the client's code of a failure
    std::uint64_t received = 0;  // body bytes kept
    // The resource's whole length, when its first answer announced one. Both zero by default,
    // so that the host's report of the last fetch needs no writable data of the image's own.
    std::uint64_t length = 0;
    bool length_known = false;
    int resumes = 0, redirects = 0;
    const char* failure = nullptr;  // one word, null on success
    bool done = false;              // a fetch has run

    void fail(const char* word, unsigned long code = 0) {
        if (!failure) failure = word;
        if (!error) error = code;
    }
    Text summary() const;
    // The announced length, or -1 when there was none, as ResumePolicy takes it.
    std::int64_t announced() const { return length_known ? std::int64_t(length) : -1; }
    void announce(std::uint64_t whole) {
        length = whole;
        length_known = true;
    }
};

}  // namespace tsj
