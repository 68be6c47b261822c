// The HTTP fetch of the POSIX host, on libcurl. It puts on the wire what the Win32 fetch does:
// "GET <path and query> HTTP/1.0", the same agent text, one "Accept: */*", no cache, and it
// follows redirects and the user's proxy settings (http_proxy, https_proxy, no_proxy). A
// transfer cut after some bytes is resumed by range as the Win32 fetch does.
#include "host/posix/http_posix.h"

#include "host/body_buffer.h"
#include "host/http_transfer.h"
#include "host/posix/host_posix.h"
#include "host/scoped_handle.h"

#include <curl/curl.h>

#include <time.h>
#include <cstdlib>
#include <utility>

namespace tsj {

void pause_ms(unsigned long ms) {
    timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

std::uint64_t monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000 + std::uint64_t(now.tv_nsec) / 1000000;
}

namespace {

FetchReport report;
// The feed fetch under way (host.h, http_read_feed); null for every other fetch.
FeedFetch* feed_asked = nullptr;

// A libcurl object that free_it frees.
template <typename Object, void (*free_it)(Object*)>
struct CurlTraits {
    using Value = Object*;
    static Object* invalid() { return nullptr; }
    static bool valid(Object* object) { return object != nullptr; }
    static bool close(Object* object) {
        free_it(object);
        return true;
    }
};
using HeaderList = ScopedHandle<CurlTraits<curl_slist, curl_slist_free_all>>;

// An easy handle and the header lines it sends, which libcurl reads from the list it was
// given until the next are set.
struct CurlHolder {
    ScopedHandle<CurlTraits<CURL, curl_easy_cleanup>> handle{curl_easy_init()};
    HeaderList headers;
    // The request's header lines: what every request sends, then extra (lines ending in
    // CR LF). Replacing libcurl's own Accept keeps it to one line; the two no-cache lines
    // stand for WinINet's reload flag, so that no cache on the way answers for the server,
    // but for the feed: a CDN may answer for it, since its signature and expiry are checked.
    bool set_headers(const Text& extra) {
        HeaderList lines_set;
        Text lines = feed_asked ? "Accept: */*\r\n"
                                : "Accept: */*\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n";
        lines += extra;
        for (std::size_t at = 0, end; (end = lines.find("\r\n", at)) != Text::npos; at = end + 2) {
            // The list's head is the same after each append but the first.
            curl_slist* more =
                curl_slist_append(lines_set.get(), lines.substr(at, end - at).c_str());
            if (!more) return false;
            lines_set.release();
            lines_set.reset(more);
        }
        if (curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, lines_set.get()) != CURLE_OK)
            return false;
        headers = std::move(lines_set);
        return true;
    }
};

// The response being received; libcurl hands over the heads of redirects too, each
// beginning with its status line.
struct Head {
    ResponseHead fields;
    std::uint64_t bytes = 0;
};

// One fetch's state across its attempts: the first request and each resume.
struct Transfer {
    Transfer(const FetchBounds& b, bool pinned_build)
        : bounds(b), pinned(pinned_build), watch(b.window_ms), pace(b, monotonic_ms()) {}
    const FetchBounds& bounds;
    const bool pinned;
    CURL* handle = nullptr;
    BodyBuffer body;
    Head head;
    bool resuming = false;
    // The first request asks for the rest of a part that an earlier fetch left.
    bool taking_up = false;
    ResumePolicy policy;
    bool head_done = false, body_started = false, body_stalled = false;
    std::uint64_t head_clock = 0;  // when the current response head became due
    SlowTransferWatch watch;
    FetchPace pace;
    FetchProgress progress{monotonic_ms()};
    std::int64_t length = -1;       // what the first answer announced
    const char* failure = nullptr;  // the fetch's own reason to stop libcurl
};

bool starts_with_scheme(const Text& url, const char* scheme) {
    return ascii_lower(url.substr(0, std::char_traits<char>::length(scheme))) == scheme;
}

Text trimmed(const Text& text) {
    std::size_t from = 0, to = text.size();
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\r' ||
                         text[to - 1] == '\n'))
        --to;
    return text.substr(from, to - from);
}

size_t take_header(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    const Text line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) t.head = Head();
    t.head.bytes += n;
    // A bare CR inside a head line is not HTTP (a recipient must refuse it), and the libcurl
    // of Debian 12 mishandles the folded line that may follow such a status line: it unfolds
    // it onto a header of the previous response, which it has freed. Refused here, before
    // libcurl reads the next line.
    const std::size_t cr = line.find('\r');
    if (cr != Text::npos && cr + 2 != n) {
        t.failure = "bad_head";
        return 0;
    }
    if (t.head.bytes > kMaxHeadBytes) {
        t.failure = "header_limit";
        return 0;
    }
    if (trimmed(line).empty()) {
        long status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        t.head.fields.status = status;
        // A redirect's head ends one request; the next one's head is due afresh.
        if (status >= 300 && status < 400) {
            char* current = nullptr;
            curl_easy_getinfo(t.handle, CURLINFO_EFFECTIVE_URL, &current);
            if (!t.pinned && current && starts_with_scheme(current, "https:") &&
                starts_with_scheme(t.head.fields.field[kLocation], "http:")) {
                t.failure = "insecure_redirect";
                return 0;
            }
            t.head_clock = monotonic_ms();
        } else {
            t.head_done = true;
            // Anything but a 206 to a part's request is the whole resource afresh (or a
            // failure): the part is dropped, and the answer read as a first one.
            if (t.taking_up && status != 206) {
                t.resuming = false;
                t.body = BodyBuffer();
                report.length_known = false;
            }
            t.taking_up = false;
        }
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == Text::npos) return n;
    const Text name = trimmed(line.substr(0, colon));
    for (int i = 0; i < kHeadFields; ++i)
        if (equals_ignoring_case(name, kHeadFieldNames[i]))
            t.head.fields.field[i] = trimmed(line.substr(colon + 1));
    return n;
}

// Checks the final response once its first body byte arrives: the first attempt's status
// and length, or a resume's range.
bool begin_body(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    report.status = status;
    if (!t.resuming) {
        if (status < 200 || status > 299) return true;  // judged once libcurl is done
        curl_off_t announced = -1;
        curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        t.length = announced;
        if (announced > 0 && std::uint64_t(announced) > t.bounds.max_body) {
            t.failure = "too_large";
            return false;
        }
        bool room = announced > 0 ? t.body.expect(std::uint64_t(announced), false)
                                  : t.body.gather(t.bounds.max_body);
        if (!room) t.failure = "no_memory";
        return room;
    }
    // Anything but the rest of the same resource would be joined to the wrong bytes.
    const bool continues = t.policy.continues(t.head.fields);
    if (!continues) t.failure = "resume_refused";
    return continues;
}

size_t take_body(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t.body_started) {
        t.body_started = true;
        if (!begin_body(t)) return 0;  // makes libcurl end the transfer with a write error
    }
    long status = report.status;
    if (status < 200 || status > 299) return n;  // an error page, never kept
    if (t.body.size() + n > t.bounds.max_body) {
        t.failure = "too_large";
        return 0;
    }
    if (!t.body.append(data, n)) {
        t.failure = "no_memory";
        return 0;
    }
    return n;
}

int watch_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Transfer& t = *static_cast<Transfer*>(user);
    const std::uint64_t now = monotonic_ms();
    if (!t.head_done && now - t.head_clock >= head_deadline_ms(t.bounds)) {
        t.failure = t.head.bytes > 0 ? "header_limit" : "stalled";
        return 1;
    }
    if (!t.pace.keeps_up(now, t.body.size(), t.body_started)) {
        t.failure = "too_slow";
        return 1;
    }
    if (t.body_started && !t.watch.keeps_up(now, t.body.size())) {
        t.failure = "stalled";
        t.body_stalled = true;
        return 1;
    }
    if (!t.progress.keeps_going(now, t.body.size(), t.length)) {
        t.failure = "cancelled";
        return 1;
    }
    return 0;
}

const char* failure_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "resolve";
        case CURLE_COULDNT_CONNECT:
            return "connect";
        case CURLE_OPERATION_TIMEDOUT:
            return "stalled";
        case CURLE_TOO_MANY_REDIRECTS:
            return "redirect_loop";
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return "cut";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return "tls";
        default:
            return "transfer";
    }
}

// True when the transfer broke after the final head, cut or stalled (silent past the idle bound or
// trickling below the window's floor), and the policy asks for the rest.
bool resumes(CURLcode code, Transfer& t, const FetchBounds& bounds) {
    const bool broke = code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
                       (code == CURLE_OPERATION_TIMEDOUT && t.failure == nullptr) ||
                       (code == CURLE_ABORTED_BY_CALLBACK && t.body_stalled);
    if (!broke || !t.head_done || !t.policy.resume(t.body.size(), report.resumes)) return false;
    pause_ms(resume_pause_ms(bounds, report.resumes));
    return true;
}

// Everything the first request sets on the handle; false when libcurl refused an option.
bool set_up(CurlHolder& curl, Transfer& t, const Text& url, const Text& address) {
    CURL* h = curl.handle.get();
    const FetchBounds& bounds = t.bounds;
    // An unpinned build must not leave https: besides the check of each redirect, libcurl
    // itself is kept from following one to http.
    const bool https_only = !t.pinned && starts_with_scheme(url, "https://");
    bool set =
        curl.set_headers(feed_asked ? conditional_line(feed_asked->validator) : Text()) &&
        curl_easy_setopt(h, CURLOPT_URL, address.c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https") ==
            CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_USERAGENT, fetch_agent_text().c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(kMaxRedirects)) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(bounds.connect_ms)) == CURLE_OK &&
        // Silence: libcurl counts it in whole seconds.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long((bounds.idle_ms + 999) / 1000)) ==
            CURLE_OK &&
        // Time-outs by signal would disturb the caller's process.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, take_header) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_body) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_progress) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!set) return false;

    // libcurl's Debian build loads its compiled-in bundle and so ignores OpenSSL's own
    // override of the trust store; honouring it keeps the store the one the system's
    // OpenSSL users see.
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle)
        curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
    if (const char* folder = std::getenv("SSL_CERT_DIR"); folder && *folder)
        curl_easy_setopt(h, CURLOPT_CAPATH, folder);
    return true;
}

// What the first attempt's answer tells of the whole resource, whatever became of the body:
// of a part's rest, only the redirects (the part named the rest).
void note_first_answer(Transfer& t) {
    long redirects = 0;
    curl_easy_getinfo(t.handle, CURLINFO_REDIRECT_COUNT, &redirects);
    report.redirects = static_cast<int>(redirects);
    if (t.resuming) return;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0)
        report.announce(std::uint64_t(announced));
    t.policy.first_answer(t.head.fields, report.announced());
}

// The first request asks for part's rest, and the body begins with part's bytes.
bool take_up(CurlHolder& curl, Transfer& t, PartialBody& part) {
    t.policy.take_up(part);
    t.resuming = t.taking_up = true;
    t.length = std::int64_t(part.length);
    report.announce(part.length);
    if (!t.body.expect(part.length, false) || !t.body.append(part.bytes.data(), part.bytes.size()))
        return false;
    Bytes().swap(part.bytes);
    return curl.set_headers(t.policy.request_lines());
}

// The judgement of a transfer that libcurl ended well: only a final 2xx answer is the
// resource; an error page stored as the new executable would be worse than no update.
Bytes judge_completed(Transfer& t, long status, long connect_status) {
    if (status == 407 || connect_status == 407) {
        report.fail("proxy_auth");
        return Bytes();
    }
    if (status == 304 && feed_asked && !feed_asked->validator.empty()) {
        feed_asked->not_modified = true;
        return Bytes();
    }
    if (status < 200 || status > 299) {
        report.fail("status");
        return Bytes();
    }
    // libcurl ends a body that stops short of its Content-Length with CURLE_PARTIAL_FILE; a
    // resume that brought no body at all ends OK all the same.
    if (report.length_known && t.body.size() != report.length) {
        report.fail(t.resuming ? "resume_refused" : "cut");
        return Bytes();
    }
    if (feed_asked) feed_asked->answer_validator = t.policy.answer_validator();
    return t.body.take();
}

// A fresh handle asks for the rest of the body, at the address the redirects ended on. The
// libcurl of Debian 12 keeps, from one transfer of a handle to the next, a pointer to the last
// header of the answer before, which it has freed: a folded line at the top of the resumed
// answer is then unfolded onto freed memory. A handle of its own per attempt has no past.
bool set_up_resume(CurlHolder& curl, Transfer& t, const Text& url, const Text& address) {
    char* final_url = nullptr;
    curl_easy_getinfo(t.handle, CURLINFO_EFFECTIVE_URL, &final_url);
    const Text resume_url = final_url ? final_url : address;
    CURL* fresh = curl_easy_init();
    if (!fresh) return false;
    curl.handle.reset(fresh);
    t.handle = fresh;
    t.resuming = true;
    t.watch = SlowTransferWatch(t.bounds.window_ms);
    return set_up(curl, t, url, resume_url) &&
           curl_easy_setopt(t.handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
           curl.set_headers(t.policy.request_lines());
}

Bytes transfer(CurlHolder& curl, Transfer& t, const Text& url, const Text& address);

Bytes fetch(const Text& url, bool pinned, const FetchBounds& bounds, PartialBody* part) {
    // libcurl would guess a scheme for an address without one; WinINet sends nothing then.
    if (url.empty() || !is_web_address(url)) {
        report.fail("address");
        return Bytes();
    }

    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return Bytes();

    CurlHolder curl;
    if (!curl.handle) return Bytes();

    const Text address = escape_blanks(url.substr(0, url.find('#')));
    Transfer t(bounds, pinned);
    t.handle = curl.handle.get();
    if (!set_up(curl, t, url, address)) return Bytes();
    if (part && !part->bytes.empty() && !take_up(curl, t, *part)) {
        report.fail("no_memory");
        return Bytes();
    }
    Bytes body = transfer(curl, t, url, address);
    if (part) t.policy.leave(body.empty() ? t.body.take() : Bytes(), part);
    return body;
}

// The attempts of one fetch: the first request, then each resume.
Bytes transfer(CurlHolder& curl, Transfer& t, const Text& url, const Text& address) {
    const FetchBounds& bounds = t.bounds;
    for (bool first = true;; first = false) {
        t.head_clock = monotonic_ms();
        t.head_done = t.body_started = t.body_stalled = false;
        t.failure = nullptr;
        const CURLcode code = curl_easy_perform(t.handle);
        report.received = t.body.size();
        if (first) note_first_answer(t);
        long status = 0, connect_status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(t.handle, CURLINFO_HTTP_CONNECTCODE, &connect_status);
        if (status) report.status = status;

        if (code == CURLE_OK) return judge_completed(t, status, connect_status);
        if (connect_status == 407) {
            report.fail("proxy_auth", code);
            return Bytes();
        }
        if (!resumes(code, t, bounds)) {
            report.fail(t.failure ? t.failure : failure_of(code), code);
            return Bytes();
        }
        if (!set_up_resume(curl, t, url, address)) return Bytes();
    }
}

}  // namespace

Bytes http_fetch_posix(const Text& url, bool pinned, const FetchBounds& bounds, PartialBody* part) {
    report = FetchReport();
    report.done = true;
    Bytes body = fetch(url, pinned, bounds, part);
    // What failed before any request: libcurl could not be set up.
    if (body.empty() && !report.failure && report.status / 100 != 2) report.fail("client");
    return body;
}

Text http_summary_posix() { return report.summary(); }

Bytes PosixHost::http_read_file(const Text& url, std::uint64_t max_body, bool pinned,
                                PartialBody* part) {
    FetchBounds bounds;
    bounds.max_body = max_body;
    return http_fetch_posix(url, pinned, bounds, part);
}

Bytes PosixHost::http_read_feed(const Text& url, std::uint64_t max_body, FeedFetch* feed) {
    feed->not_modified = false;
    feed->answer_validator.clear();
    feed_asked = feed;
    Bytes body = http_read_file(url, max_body, true, nullptr);
    feed_asked = nullptr;
    return body;
}

Text PosixHost::last_fetch_summary() { return http_summary_posix(); }

void PosixHost::set_fetch_agent(const Text& agent) { fetch_agent_text() = agent; }

}  // namespace tsj
