// The HTTP fetch of the Win32 host: WinINet's ANSI entry points in synchronous mode, called in
// a fixed order with fixed flags. Beyond that order it reads the response status, bounds the
// time and size of every phase, follows redirects itself and resumes a cut body, because the
// update job stores whatever non-empty bytes come back as the new executable.
//
// The one exception to "everything on the caller's thread": the WinINet calls run on a helper
// thread of the fetch while the caller's thread keeps the bounds and waits. Wine's WinINet
// ignores its own time-outs while it connects and during a TLS handshake, no time-out of
// WinINet's bounds a server that sends header lines without end or a byte before each idle
// time-out, and closing the request handle from another thread (the documented way to end a
// synchronous call, which the caller does first) does not end a call that Wine has blocked.
// Nor does anything bound Wine's own work on a head: a head of a hundred thousand lines keeps
// a query of it busy for minutes. So every call from the send of a request to the last query
// of its head is under the head's bound, in time and in the memory it makes the process hold
// (head_guard_win32.h), and a call that outlives its bound is left to its helper, with its
// connection cut so that it returns, and the helper frees what the two share once it does: the
// fetch fails at once, without waiting for the call. Only a body that stalled waits a moment for
// its read to return, so that the helper can ask for the rest.
#include "host/win32/http_win32.h"

#include "host/body_buffer.h"
#include "host/decimal.h"
#include "host/http_transfer.h"
#include "host/scoped_handle.h"
#include "host/win32/head_guard_win32.h"
#include "host/win32/host_win32.h"
#include "host/win32/late_imports_win32.h"
#include "host/win32/win32_handle.h"

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace tsj {

void pause_ms(unsigned long ms) { Sleep(ms); }

std::uint64_t monotonic_ms() {
    // GetTickCount64 is missing from the oldest systems this build starts on; the caller's
    // thread alone calls this, and it notices GetTickCount's wrap every 49 days.
    static DWORD last = GetTickCount();
    static std::uint64_t wraps = 0;
    const DWORD now = GetTickCount();
    if (now < last) wraps += std::uint64_t(1) << 32;
    last = now;
    return wraps + now;
}

namespace {

const DWORD kCanonicalSize = 2084;
const DWORD kHttpFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
const unsigned kUnknownLengthChunk = 10240, kLargestChunk = 102400;
// What a head may make the process hold while WinINet reads it (head_guard_win32.h): Wine's
// copies of a head of kMaxHeadBytes take a few megabytes, and a first TLS handshake loads its
// libraries in the same call.
const std::uint64_t kHeadMemory = 32 * 1024 * 1024;

// The one Internet handle of the process; no fetch closes it.
HINTERNET internet = nullptr;

// The caller's copy of the last fetch's, taken when it ends.
FetchReport& report() {
    static FetchReport last;
    return last;
}
// How long a read may go on after its handle was closed before its helper is left to it:
// Windows ends the call at once.
const DWORD kGraceMs = 2000;

// Silence is the receive time-out's to end: it ends the read itself, and the helper resumes
// on its own. The window, which catches a trickle that the time-out never sees, acts a
// moment later, so that it never closes a read that the time-out would have ended.
SlowTransferWatch body_watch(const FetchBounds& bounds) {
    return SlowTransferWatch(bounds.window_ms + kGraceMs);
}

// What the caller found when it checked the call in progress.
enum class Overdue { no, body, whole };

struct InternetHandleTraits {
    using Value = HINTERNET;
    static HINTERNET invalid() { return nullptr; }
    static bool valid(HINTERNET handle) { return handle != nullptr; }
    static bool close(HINTERNET handle) { return InternetCloseHandle(handle) != FALSE; }
};
using InternetHandle = ScopedHandle<InternetHandleTraits>;

// What the caller's thread and the helper share; the last of the two to let go frees it.
class FetchJob {
public:
    FetchJob(const Text& address, bool pinned_build, const Win32FetchOptions& options)
        : url(address),
          bounds(options.bounds),
          fail_internet_open(options.fail_internet_open),
          pinned(pinned_build),
          feed(options.feed != nullptr),
          condition(feed ? conditional_line(options.feed->validator) : Text()),
          done(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        InitializeCriticalSection(&lock_);
        if (options.part) part = std::move(*options.part);
    }
    ~FetchJob() { DeleteCriticalSection(&lock_); }
    FetchJob(const FetchJob&) = delete;
    FetchJob& operator=(const FetchJob&) = delete;

    void release() {
        if (InterlockedDecrement(&refs_) == 0) delete this;
    }

    // The helper, around each call that may block. A call on the body counts bytes already
    // received; the head of a response has its own bound. False once the caller has given
    // the fetch up: the helper then makes no more requests.
    enum class Phase { other, head, body };
    bool begin_call(HINTERNET handle, Phase phase) {
        EnterCriticalSection(&lock_);
        call_handle_ = handle;
        call_started_ = GetTickCount();
        phase_ = phase;
        if (phase == Phase::head) head_memory_ = committed_bytes();
        const bool go_on = !given_up_;
        LeaveCriticalSection(&lock_);
        return go_on;
    }
    // True when the caller closed the handle meanwhile: the helper must not touch it again.
    bool end_call(std::uint64_t received) {
        EnterCriticalSection(&lock_);
        const bool closed = closed_;
        closed_ = false;
        call_handle_ = nullptr;
        phase_ = Phase::other;
        received_ = received;
        LeaveCriticalSection(&lock_);
        return closed;
    }
    // The caller, every tenth of a second: closes the handle of a call past its bound. A
    // body that stalled may be resumed by the helper; past any other bound, or once the user
    // has cancelled in the progress window, the fetch is given up, with word telling which.
    Overdue enforce(SlowTransferWatch& watch, FetchPace& pace, FetchProgress& progress,
                    const char*& word) {
        EnterCriticalSection(&lock_);
        const std::uint64_t now = monotonic_ms();
        if (phase_ == Phase::body) body_began_ = true;
        const std::uint64_t received = received_;
        const std::int64_t length = length_;
        LeaveCriticalSection(&lock_);
        // Outside the lock: the window's messages are handled meanwhile.
        const bool cancelled = !progress.keeps_going(now, received, length);
        EnterCriticalSection(&lock_);
        Overdue overdue = Overdue::no;
        if (cancelled) {
            word = "cancelled";
            overdue = Overdue::whole;
        } else if (!pace.keeps_up(now, received_, body_began_)) {
            word = "too_slow";
            overdue = Overdue::whole;
        } else if (phase_ == Phase::head &&
                   GetTickCount() - call_started_ >= head_deadline_ms(bounds)) {
            word = "stalled";
            overdue = Overdue::whole;
        } else if (phase_ == Phase::head && committed_bytes() > head_memory_ + kHeadMemory) {
            word = "header_limit";
            overdue = Overdue::whole;
        } else if (phase_ == Phase::body && !watch.keeps_up(now, received_)) {
            overdue = Overdue::body;
        }
        // Each response's body has its windows of its own.
        if (phase_ == Phase::head) watch = body_watch(bounds);
        HINTERNET handle = nullptr;
        if (overdue != Overdue::no) {
            handle = call_handle_;
            call_handle_ = nullptr;
            closed_ = handle != nullptr;
            given_up_ = overdue == Overdue::whole;
        }
        LeaveCriticalSection(&lock_);
        // Outside the lock, and on a thread of its own where one can be made: a close that
        // waits for the call it should end must hold neither the helper nor the caller.
        if (handle && !QueueUserWorkItem(close_handle, handle, WT_EXECUTEDEFAULT))
            InternetCloseHandle(handle);
        // Wine ends no call for the close: its own connection going away does.
        if (handle && overdue == Overdue::whole) cut_connections();
        return overdue;
    }
    // The caller, once it has left the helper to a read that did not return: when the read
    // does, the helper asks for nothing more.
    void give_up() {
        EnterCriticalSection(&lock_);
        given_up_ = true;
        LeaveCriticalSection(&lock_);
    }
    // The helper, once the answer has announced its length.
    void note_length(std::int64_t length) {
        EnterCriticalSection(&lock_);
        length_ = length;
        LeaveCriticalSection(&lock_);
    }
    // True while a call whose handle the caller closed has not returned.
    bool closing() {
        EnterCriticalSection(&lock_);
        const bool waiting = closed_;
        LeaveCriticalSection(&lock_);
        return waiting;
    }
    const Text url;
    // Copies: a helper left to its call outlives the caller's options.
    const FetchBounds bounds;
    const bool fail_internet_open, pinned;
    // A feed fetch (host.h, http_read_feed): no cache bypass, and the conditional request.
    const bool feed;
    const Text condition;
    // Set by the helper once the results below are final, before it closes its handles:
    // Wine's WinINet reads an endless chunked body to its end when its handle is closed.
    const Handle done;
    // Written by the helper alone; read by the caller once done is set.
    Bytes body;
    // The part taken up, until the body holds it; then what the fetch leaves (host.h).
    PartialBody part;
    FetchReport report;
    bool not_modified = false;
    Text answer_validator;
    HttpFetchTrace trace;

private:
    CRITICAL_SECTION lock_;
    LONG refs_ = 2;
    HINTERNET call_handle_ = nullptr;
    Phase phase_ = Phase::other;
    DWORD call_started_ = 0;
    std::uint64_t received_ = 0, head_memory_ = 0;
    std::int64_t length_ = -1;
    bool closed_ = false, given_up_ = false, body_began_ = false;

    static DWORD WINAPI close_handle(void* handle) { return InternetCloseHandle(handle); }
};

HINTERNET open_internet(FetchJob& job) {
    job.trace.opened_internet = true;
    if (job.fail_internet_open) return nullptr;
    // The user's proxy must carry the first request too: switching to the system settings
    // only after the handle exists (the proxy option below) leaves it open whether the
    // request of the same fetch follows them, and WinINets that do not implement that option
    // on a handle (Wine's) would never use the user's proxy at all.
    return InternetOpenA(fetch_agent_text().c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                         0);
}

// The canonical form of url, or with a base, of url resolved against it; the empty text when
// there is none. A longer one than the usual size is asked for once more, at the size named.
Text canonical_url(const char* base, const char* url) {
    DWORD size = kCanonicalSize;
    Text out(size, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (base ? InternetCombineUrlA(base, url, &out[0], &size, ICU_NO_ENCODE)
                 : InternetCanonicalizeUrlA(url, &out[0], &size, ICU_NO_ENCODE)) {
            out.resize(std::char_traits<char>::length(out.c_str()));
            return out;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        out.assign(size + 1, '\0');
    }
    return Text();
}

// Where one request goes: the split canonical address.
struct Target {
    Text url;
    char host[256], user[128], password[128], path[2048];
    INTERNET_PORT port = 0;
    DWORD flags = 0;
};

// False for an address that does not split or whose scheme is not http or https.
bool split(const Text& canonical, Target& t) {
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = t.host;
    parts.dwHostNameLength = sizeof t.host;
    parts.lpszUserName = t.user;
    parts.dwUserNameLength = sizeof t.user;
    parts.lpszPassword = t.password;
    parts.dwPasswordLength = sizeof t.password;
    parts.lpszUrlPath = t.path;
    parts.dwUrlPathLength = sizeof t.path;
    if (!InternetCrackUrlA(canonical.c_str(), 0, 0, &parts)) return false;
    if (parts.nScheme == INTERNET_SCHEME_HTTP)
        t.flags = kHttpFlags;
    else if (parts.nScheme == INTERNET_SCHEME_HTTPS)
        t.flags = kHttpFlags | INTERNET_FLAG_SECURE;
    else
        return false;
    t.url = canonical;
    t.port = parts.nPort;
    for (char* p = t.path; *p; ++p)
        if (*p == '#') {
            *p = '\0';
            break;
        }
    return true;
}

// WSAETIMEDOUT, which Wine's WinINet gives for its receive time-out.
const DWORD kWineReceiveTimeout = 10060;

const char* failure_of(DWORD error) {
    switch (error) {
        case ERROR_INTERNET_NAME_NOT_RESOLVED:
            return "resolve";
        case ERROR_INTERNET_CANNOT_CONNECT:
            return "connect";
        case ERROR_INTERNET_TIMEOUT:
        case kWineReceiveTimeout:
            return "stalled";
        case ERROR_INTERNET_CONNECTION_ABORTED:
        case ERROR_INTERNET_CONNECTION_RESET:
            return "cut";
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        case ERROR_INTERNET_INVALID_CA:
        case ERROR_INTERNET_SEC_CERT_ERRORS:
        case ERROR_INTERNET_SEC_CERT_NO_REV:
        case ERROR_INTERNET_SEC_CERT_REV_FAILED:
        case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        case ERROR_INTERNET_SEC_INVALID_CERT:
        case ERROR_INTERNET_SEC_CERT_REVOKED:
            return "tls";
        default:
            return "transfer";
    }
}

// A header of the response as text (HTTP_QUERY_CUSTOM with name, or level), or the empty text.
Text query_header(HINTERNET request, DWORD level, const char* name = nullptr) {
    Text value(256, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (name) std::memcpy(&value[0], name, std::strlen(name) + 1);
        DWORD size = static_cast<DWORD>(value.size());
        if (HttpQueryInfoA(request, level, &value[0], &size, nullptr)) {
            value.resize(size);
            return value;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > kMaxHeadBytes) break;
        value.assign(size + 1, '\0');
    }
    return Text();
}

DWORD query_status(HINTERNET request) {
    DWORD status = 0, size = sizeof status;
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                        nullptr))
        return 0;
    return status;
}

// The digits that text starts with, as many as there are.
std::string_view leading_digits(const char* text) {
    std::size_t digits = 0;
    while (text[digits] >= '0' && text[digits] <= '9') ++digits;
    return std::string_view(text, digits);
}

// The whole Content-Length, which the chunk rule's 32-bit reading would cut above 2 GB.
bool parse_length(const char* text, uint64_t& length) {
    while (*text == ' ' || *text == '\t') ++text;
    return read_decimal(leading_digits(text), UINT64_MAX, &length);
}

// One request on its connection: open, the proxy settings, send, and the head's bounds.
class Exchange {
public:
    explicit Exchange(FetchJob& job) : job_(job) {}

    // Connects to the target when connect is set (keeping the connection otherwise) and sends
    // the request with extra header lines. False with the report's failure set.
    bool send(const Target& target, bool connect, const Text& extra_headers) {
        request.reset(nullptr);
        if (connect) {
            // The connect bound goes on the Internet handle, which passes it to the connection
            // made next (Windows applies it; Wine 8 does not, and the head's bound acts there).
            DWORD timeout = job_.bounds.connect_ms;
            InternetSetOptionA(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
            connection.reset(InternetConnectA(internet, target.host, target.port, target.user,
                                              target.password, INTERNET_SERVICE_HTTP, 0, 0));
            if (!connection.get()) return fail_with("connect", GetLastError());

            INTERNET_PROXY_INFO proxy = {INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr};
            InternetSetOptionA(internet, INTERNET_OPTION_PROXY, &proxy, sizeof proxy);
            char no_text[1] = {0};
            InternetSetOptionA(connection.get(), INTERNET_OPTION_PROXY_USERNAME, no_text, 1);
            InternetSetOptionA(connection.get(), INTERNET_OPTION_PROXY_PASSWORD, no_text, 1);
        }

        const Text path = escape_blanks(target.path);
        const char* accept_types[] = {"Accept: */* \r\n", nullptr};
        // Redirects are followed here, so that their number is this fetch's to bound. A cache
        // on the way may answer for the feed, whose signature and expiry are checked.
        const DWORD flags = target.flags | INTERNET_FLAG_NO_AUTO_REDIRECT;
        request.reset(HttpOpenRequestA(connection.get(), "GET", path.c_str(), "HTTP/1.0", nullptr,
                                       accept_types,
                                       job_.feed ? flags & ~INTERNET_FLAG_RELOAD : flags, 0));
        if (!request.get()) return fail_with("transfer", GetLastError());

        // Wine applies the receive bound only when it is set on the request itself.
        DWORD timeout = job_.bounds.idle_ms;
        InternetSetOptionA(request.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout,
                           sizeof timeout);

        Text headers = "Accept: */*\r\n" + extra_headers + "\r\n";
        // The head's bound holds from the send to the last query of the head.
        if (!begin(FetchJob::Phase::head)) return fail_with("stalled", 0);
        const BOOL sent = HttpSendRequestA(request.get(), &headers[0],
                                           static_cast<DWORD>(headers.size()), nullptr, 0);
        const DWORD error = GetLastError();
        bool whole = sent && read_head();
        if (closed(0)) return fail_with("stalled", ERROR_INTERNET_TIMEOUT);
        if (!sent) return fail_with(failure_of(error), error);
        return whole || fail_with("header_limit", 0);
    }

    // The last response's head.
    ResponseHead head;
    char length_text[32];
    bool announced = false;

    bool begin(FetchJob::Phase phase) { return job_.begin_call(request.get(), phase); }
    // True when the caller closed the request meanwhile.
    bool closed(std::uint64_t received) {
        if (!job_.end_call(received)) return false;
        // Another thread closed it.
        request.release();
        return true;
    }

    // Declared first, closed last.
    InternetHandle connection, request;

private:
    // False for a head past the bound of its size.
    bool read_head() {
        HINTERNET r = request.get();
        DWORD head_size = 0;
        if (!HttpQueryInfoA(r, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &head_size, nullptr) &&
            GetLastError() == ERROR_INSUFFICIENT_BUFFER && head_size > kMaxHeadBytes)
            return false;
        head.status = job_.report.status = static_cast<long>(query_status(r));
        for (int i = 0; i < kHeadFields; ++i)
            head.field[i] = query_header(r, HTTP_QUERY_CUSTOM, kHeadFieldNames[i]);
        DWORD length_size = sizeof length_text;
        announced = HttpQueryInfoA(r, HTTP_QUERY_CONTENT_LENGTH, length_text, &length_size,
                                   nullptr) != FALSE;
        return true;
    }

    bool fail_with(const char* word, DWORD error) {
        job_.report.fail(word, error);
        return false;
    }

    FetchJob& job_;
};

bool is_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The target a redirect names, resolved against the current one; false when there is none
// that a request may go to.
bool redirect_target(const Text& location, const Target& from, Target& to) {
    return !location.empty() && split(canonical_url(from.url.c_str(), location.c_str()), to);
}

enum class Read { ended, broke, failed };

// Reads until the end of the data, a read error, or a failure the fetch must not survive.
// A synchronous read returns only once its whole size has arrived, and nothing tells how far
// a read in progress has come (Wine's status callback too reports whole reads), so the
// caller sees the body grow read by read. The read size follows the pace, down to 1 KiB, so
// that a slow but steady transfer completes each read well within the window; a fast one
// reads whole chunks, as ever.
Read read_body(FetchJob& job, Exchange& x, BodyBuffer& body, char* buffer, unsigned chunk,
               DWORD& error) {
    DWORD size = chunk;
    for (;;) {
        char* direct = body.direct_target(size);
        DWORD got = 0;
        ++job.trace.reads;
        const DWORD started = GetTickCount();
        if (!x.begin(FetchJob::Phase::body)) return Read::failed;
        const BOOL ok = InternetReadFile(x.request.get(), direct ? direct : buffer, size, &got);
        error = GetLastError();
        if (x.closed(body.size() + (ok ? got : 0))) {
            error = ERROR_INTERNET_TIMEOUT;
            return Read::broke;
        }
        if (!ok) return Read::broke;
        if (got == 0) return Read::ended;

        if (body.size() + got > job.bounds.max_body) {
            job.report.fail("too_large");
            return Read::failed;
        }
        if (direct)
            body.filled_directly(got);
        else if (!body.append(buffer, got)) {
            job.report.fail("no_memory");
            return Read::failed;
        }
        job.report.received = body.size();

        const DWORD took = GetTickCount() - started;
        if (took > job.bounds.window_ms / 8 && size > kWindowBytes)
            size = size / 4 > kWindowBytes ? size / 4 : static_cast<DWORD>(kWindowBytes);
        else if (took < job.bounds.window_ms / 32 && size < chunk)
            size = size * 2 < chunk ? size * 2 : chunk;
    }
}

// Sends the first request with extra header lines and follows its redirects: false with the
// report's failure set, else target is where the last answer came from.
bool follow_redirects(FetchJob& job, Exchange& x, Target& target, const Text& extra) {
    FetchReport& report = job.report;
    for (;;) {
        if (!x.send(target, true, extra)) return false;
        if (!is_redirect(static_cast<DWORD>(report.status))) return true;
        // On the heap, as the first target is: two of them would outgrow the frame.
        const std::unique_ptr<Target> next(new (std::nothrow) Target());
        if (!next) {
            report.fail("no_memory");
            return false;
        }
        if (!redirect_target(x.head.field[kLocation], target, *next)) return true;
        if (report.redirects == kMaxRedirects) {
            report.fail("redirect_loop");
            return false;
        }
        // Nothing but the channel would tell an unpinned build of one a man in the middle put
        // there.
        if ((target.flags & ~next->flags & INTERNET_FLAG_SECURE) && !job.pinned) {
            report.fail("insecure_redirect");
            return false;
        }
        ++report.redirects;
        target = *next;
    }
}

Bytes fetch(FetchJob& job, Exchange& x, BodyBuffer& body, ResumePolicy& policy) {
    FetchReport& report = job.report;
    if (job.url.empty()) {
        report.fail("address");
        return Bytes();
    }

    // Its buffers, of WinINet's own sizes, are too large for a frame that goes without stack
    // probes.
    const std::unique_ptr<Target> held(new (std::nothrow) Target());
    if (!held) {
        report.fail("no_memory");
        return Bytes();
    }
    Target& target = *held;
    const Text canonical = canonical_url(nullptr, job.url.c_str());
    if (canonical.empty() || !split(canonical, target)) {
        report.fail("address");
        return Bytes();
    }

    if (!internet) internet = open_internet(job);
    if (!internet) {
        report.fail("client", GetLastError());
        return Bytes();
    }

    // A part is taken up by a first request that is a resume.
    const bool taking_up = !job.part.bytes.empty();
    if (taking_up) policy.take_up(job.part);
    if (!follow_redirects(job, x, target, taking_up ? policy.request_lines() : job.condition))
        return Bytes();

    // Only the rest is joined to a part; any other answer drops it, and any other 2xx is the
    // whole resource afresh.
    if (taking_up && !(report.status == 206 && policy.continues(x.head)))
        Bytes().swap(job.part.bytes);
    const bool joined = !job.part.bytes.empty();
    if (taking_up && report.status == 206 && !joined) {
        report.fail("resume_refused");
        return Bytes();
    }
    // Only a final 2xx answer is the resource; an error page stored as the new executable
    // would be worse than no update.
    if (report.status == 407) {
        report.fail("proxy_auth");
        return Bytes();
    }
    if (report.status == 304 && !job.condition.empty()) {
        job.not_modified = true;
        return Bytes();
    }
    if (report.status < 200 || report.status > 299) {
        report.fail("status");
        return Bytes();
    }

    const unsigned chunk = read_chunk_size(x.announced ? x.length_text : nullptr);
    uint64_t length = job.part.length;
    const bool announced = joined || (x.announced && parse_length(x.length_text, length));
    if (announced) report.announce(length);
    job.note_length(report.announced());

    // A length that cannot be held fails before a byte is read.
    if (announced && length > job.bounds.max_body) {
        report.fail("too_large");
        return Bytes();
    }
    if (announced ? length > 0 && !body.expect(length, true) : !body.gather(job.bounds.max_body)) {
        report.fail("no_memory");
        return Bytes();
    }

    if (joined) {
        body.append(job.part.bytes.data(), job.part.bytes.size());
        Bytes().swap(job.part.bytes);
    }

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[chunk]);
    if (!buffer) {
        report.fail("no_memory");
        return Bytes();
    }
    job.trace.chunk_size = chunk;

    if (!joined) policy.first_answer(x.head, report.announced());

    for (;;) {
        DWORD error = 0;
        const Read outcome = read_body(job, x, body, buffer.get(), chunk, error);
        if (outcome == Read::failed) return Bytes();
        // WinINet reports a connection closed before the announced length as a normal end.
        if (outcome == Read::ended && (!announced || body.size() == length)) break;
        if (!policy.resume(body.size(), report.resumes)) {
            report.fail(outcome == Read::broke ? failure_of(error) : "cut",
                        outcome == Read::broke ? error : 0);
            return Bytes();
        }
        pause_ms(resume_pause_ms(job.bounds, report.resumes));
        if (!x.send(target, false, policy.request_lines())) return Bytes();
        if (!policy.continues(x.head)) {
            report.fail("resume_refused");
            return Bytes();
        }
    }
    job.answer_validator = policy.answer_validator();
    return body.take();
}

void run_fetch(FetchJob& job) {
    Exchange x(job);
    BodyBuffer body;
    ResumePolicy policy;
    job.body = fetch(job, x, body, policy);
    if (!job.body.empty()) job.report.received = job.body.size();
    // A part that never reached the body (no answer came) stays as it was given.
    if (job.body.empty() && job.part.bytes.empty()) policy.leave(body.take(), &job.part);
    SetEvent(job.done.get());
}

DWORD WINAPI run_helper(void* data) {
    FetchJob& job = *static_cast<FetchJob*>(data);
    run_fetch(job);
    job.release();
    return 0;
}

}  // namespace

unsigned read_chunk_size(const char* text) {
    if (!text) return kUnknownLengthChunk;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    const std::string_view digits = leading_digits(text);
    // Saturating like the C library's conversion: a number past the largest chunk, however
    // long, is a large length all the same.
    uint64_t value = digits.empty() ? 0 : kLargestChunk;
    read_decimal(digits, kLargestChunk, &value);
    if (negative || value == 0) return kUnknownLengthChunk;
    return value >= kLargestChunk ? kLargestChunk : unsigned(value) + 1;
}

Bytes http_fetch_win32(const Text& url, bool pinned, const Win32FetchOptions& options) {
    FetchJob* job = new (std::nothrow) FetchJob(url, pinned, options);
    FetchReport& last = report();
    last = FetchReport();
    last.done = true;
    HttpFetchTrace unseen;
    HttpFetchTrace& trace = options.trace ? *options.trace : unseen;
    trace = HttpFetchTrace();
    if (!job || !job->done) {
        delete job;
        last.fail("no_memory");
        return Bytes();
    }
    if (!bind_wininet()) {
        delete job;
        last.fail("client", GetLastError());
        return Bytes();
    }
    job->report.done = true;
    const Handle helper(CreateThread(nullptr, 0, run_helper, job, 0, nullptr));
    // Without a helper the fetch runs here, bounded by WinINet's own time-outs alone, and
    // is done before the first wait.
    if (!helper) run_helper(job);

    SlowTransferWatch watch = body_watch(options.bounds);
    FetchPace pace(options.bounds, monotonic_ms());
    FetchProgress progress(monotonic_ms());
    const char* word = "stalled";
    bool ended = false, stuck = false;
    // A tenth of a second is far below every bound kept here.
    while (!stuck && !(ended = WaitForSingleObject(job->done.get(), 100) == WAIT_OBJECT_0)) {
        const Overdue overdue = job->enforce(watch, pace, progress, word);
        stuck = overdue == Overdue::whole;
        if (overdue != Overdue::body) continue;
        // The helper goes on (a resume, or the failure) once its read has returned.
        const DWORD closed_at = GetTickCount();
        while (!stuck && job->closing() &&
               !(ended = WaitForSingleObject(job->done.get(), 100) == WAIT_OBJECT_0))
            stuck = GetTickCount() - closed_at >= kGraceMs;
    }
    Bytes body;
    if (ended) {
        last = job->report;
        trace = job->trace;
        body = std::move(job->body);
        if (options.feed) {
            options.feed->not_modified = job->not_modified;
            options.feed->answer_validator = job->answer_validator;
        }
    } else {
        // Left to its call; what it had made stays with it until the call returns.
        job->give_up();
        last.fail(word, progress.cancelled() ? 0 : ERROR_INTERNET_TIMEOUT);
        // A call that its cut connection ends (a Cancel's) lets go of the part within a
        // moment.
        if (options.part) ended = WaitForSingleObject(job->done.get(), kGraceMs) == WAIT_OBJECT_0;
    }
    // Moved into the job at its start, which left no bytes here.
    if (options.part && ended) *options.part = std::move(job->part);
    job->release();
    return body;
}

Text http_summary_win32() { return report().summary(); }

namespace {

// The product's fetches start from these, read-only: a local made from its defaults would be
// copied from a writable template, the image's only writable data.
const Win32FetchOptions kDefaultFetch;

}  // namespace

Bytes Win32Host::http_read_file(const Text& url, std::uint64_t max_body, bool pinned,
                                PartialBody* part) {
    Win32FetchOptions options = kDefaultFetch;
    options.bounds.max_body = max_body;
    options.part = part;
    return http_fetch_win32(url, pinned, options);
}

Bytes Win32Host::http_read_feed(const Text& url, std::uint64_t max_body, FeedFetch* feed) {
    Win32FetchOptions options = kDefaultFetch;
    options.bounds.max_body = max_body;
    options.feed = feed;
    feed->not_modified = false;
    feed->answer_validator.clear();
    return http_fetch_win32(url, true, options);
}

Text Win32Host::last_fetch_summary() { return http_summary_win32(); }

void Win32Host::set_fetch_agent(const Text& agent) { fetch_agent_text() = agent; }

}  // namespace tsj
