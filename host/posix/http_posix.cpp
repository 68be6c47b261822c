// The HTTP fetch of the POSIX host, on libcurl. It puts on the wire what the Win32 fetch does:
// "GET <path and query> HTTP/1.0", the same agent text, one "Accept: */*", no cache, and it
// follows redirects and the user's proxy settings (http_proxy, https_proxy, no_proxy). A
// transfer cut after some bytes is resumed by range as the Win32 fetch does.
#include "host/posix/http_posix.h"

#include "host/body_buffer.h"
#include "host/http_transfer.h"
#include "host/posix/host_posix.h"

#include <curl/curl.h>

#include <cstdlib>
#include <time.h>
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

struct CurlHolder {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHolder() {
        curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
};

// The headers of the response being received that the fetch needs; libcurl hands over the
// heads of redirects too, each beginning with its status line.
struct Head {
    Text etag, last_modified, content_range;
    bool byte_ranges = false;
    std::uint64_t bytes = 0;
};

// One fetch's state across its attempts: the first request and each resume.
struct Transfer {
    explicit Transfer(const FetchBounds& b) : bounds(b), watch(b.window_ms) {}
    const FetchBounds& bounds;
    CURL* handle = nullptr;
    BodyBuffer body;
    Head head;
    std::uint64_t resume_from = 0;  // 0 for the first request
    Text validator;                  // If-Range of the resumes
    bool validator_is_etag = false;
    bool head_done = false, body_started = false;
    std::uint64_t head_clock = 0;    // when the current response head became due
    SlowTransferWatch watch;
    const char* failure = nullptr;   // the fetch's own reason to stop libcurl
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
    if (t.head.bytes > kMaxHeadBytes) {
        t.failure = "header_limit";
        return 0;
    }
    if (trimmed(line).empty()) {
        long status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        // A redirect's head ends one request; the next one's head is due afresh.
        if (status >= 300 && status < 400)
            t.head_clock = monotonic_ms();
        else
            t.head_done = true;
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == Text::npos) return n;
    const Text name = ascii_lower(trimmed(line.substr(0, colon)));
    const Text value = trimmed(line.substr(colon + 1));
    if (name == "etag")
        t.head.etag = value;
    else if (name == "last-modified")
        t.head.last_modified = value;
    else if (name == "content-range")
        t.head.content_range = value;
    else if (name == "accept-ranges")
        t.head.byte_ranges = ascii_lower(value) == "bytes";
    return n;
}

// Checks the final response once its first body byte arrives: the first attempt's status
// and length, or a resume's range.
bool begin_body(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    report.status = status;
    if (t.resume_from == 0) {
        if (status < 200 || status > 299) return true;  // judged once libcurl is done
        curl_off_t announced = -1;
        curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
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
    const bool continues =
        status == 206 &&
        content_range_continues(t.head.content_range, t.resume_from, std::uint64_t(report.announced)) &&
        (!t.validator_is_etag || t.head.etag.empty() || t.head.etag == t.validator);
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
    if (t.body_started && !t.watch.keeps_up(now, t.body.size())) {
        t.failure = "stalled";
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

// True when the transfer broke in the body of an announced length and the resource can be
// asked for its rest.
bool resumable(CURLcode code, const Transfer& t) {
    const bool broke = code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
                       (code == CURLE_OPERATION_TIMEDOUT && t.failure == nullptr);
    return broke && t.body_started && report.announced > 0 && t.body.size() > 0 &&
           t.body.size() < std::uint64_t(report.announced) && !t.validator.empty();
}

Bytes fetch(const Text& url, const FetchBounds& bounds) {
    if (url.empty()) {
        report.fail("address");
        return Bytes();
    }
    // libcurl would guess a scheme for an address without one; WinINet sends nothing then.
    if (!starts_with_scheme(url, "http://") && !starts_with_scheme(url, "https://")) {
        report.fail("address");
        return Bytes();
    }

    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return Bytes();

    CurlHolder curl;
    if (!curl.handle) return Bytes();
    CURL* h = curl.handle;

    const Text address = escape_blanks(url.substr(0, url.find('#')));
    // Replacing libcurl's own Accept keeps it to one line; the two no-cache lines stand for
    // WinINet's reload flag, so that no cache on the way answers for the server.
    for (const char* line : {"Accept: */*", "Cache-Control: no-cache", "Pragma: no-cache"}) {
        curl_slist* more = curl_slist_append(curl.headers, line);
        if (!more) return Bytes();
        curl.headers = more;
    }

    Transfer t(bounds);
    t.handle = h;
    bool set = curl_easy_setopt(h, CURLOPT_URL, address.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_USERAGENT, kAgent) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(kMaxRedirects)) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(bounds.connect_ms)) == CURLE_OK &&
               // Silence: libcurl counts it in whole seconds.
               curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long((bounds.idle_ms + 999) / 1000)) == CURLE_OK &&
               // Time-outs by signal would disturb the caller's process.
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, take_header) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_body) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_progress) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!set) return Bytes();

    // libcurl's Debian build loads its compiled-in bundle and so ignores OpenSSL's own
    // override of the trust store; honouring it keeps the store the one the system's
    // OpenSSL users see.
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle)
        curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
    if (const char* folder = std::getenv("SSL_CERT_DIR"); folder && *folder)
        curl_easy_setopt(h, CURLOPT_CAPATH, folder);

    for (;;) {
        t.head_clock = monotonic_ms();
        t.head_done = t.body_started = false;
        t.failure = nullptr;
        const CURLcode code = curl_easy_perform(h);
        report.received = t.body.size();
        if (t.resume_from == 0) {
            curl_off_t announced = -1;
            if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                announced >= 0)
                report.announced = announced;
            long redirects = 0;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
            report.redirects = static_cast<int>(redirects);
            t.validator = t.head.byte_ranges ? resume_validator(t.head.etag, t.head.last_modified) : Text();
            t.validator_is_etag = !t.validator.empty() && t.validator == t.head.etag;
        }
        long status = 0, connect_status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_status);
        if (status) report.status = status;

        if (code == CURLE_OK) {
            // Only a final 2xx answer is the resource; an error page stored as the new
            // executable would be worse than no update.
            if (status == 407 || connect_status == 407) {
                report.fail("proxy_auth");
                return Bytes();
            }
            if (status < 200 || status > 299) {
                report.fail("status");
                return Bytes();
            }
            // libcurl ends a body that stops short of its Content-Length with
            // CURLE_PARTIAL_FILE; a resume that brought no body at all ends OK all the same.
            if (report.announced >= 0 && t.body.size() != std::uint64_t(report.announced)) {
                report.fail(t.resume_from ? "resume_refused" : "cut");
                return Bytes();
            }
            return t.body.take();
        }
        if (connect_status == 407) {
            report.fail("proxy_auth", code);
            return Bytes();
        }
        if (report.resumes >= kMaxResumes || !resumable(code, t)) {
            report.fail(t.failure ? t.failure : failure_of(code), code);
            return Bytes();
        }

        ++report.resumes;
        pause_ms(bounds.resume_unit_ms << (report.resumes - 1));
        char* final_url = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url);
        const Text resume_url = final_url ? final_url : address;
        t.resume_from = t.body.size();
        t.watch = SlowTransferWatch(bounds.window_ms);
        const Text range = std::to_string(t.resume_from) + "-";
        if (report.resumes == 1) {
            curl_slist* more = curl_slist_append(curl.headers, ("If-Range: " + t.validator).c_str());
            if (!more) return Bytes();
            curl.headers = more;
        }
        if (curl_easy_setopt(h, CURLOPT_URL, resume_url.c_str()) != CURLE_OK ||
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) != CURLE_OK ||
            curl_easy_setopt(h, CURLOPT_RANGE, range.c_str()) != CURLE_OK ||
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers) != CURLE_OK)
            return Bytes();
    }
}

}  // namespace

Bytes http_fetch_posix(const Text& url, const FetchBounds& bounds) {
    report = FetchReport();
    report.done = true;
    Bytes body = fetch(url, bounds);
    // What failed before any request: libcurl could not be set up.
    if (body.empty() && !report.failure && report.status / 100 != 2) report.fail("client");
    return body;
}

Text http_summary_posix() { return report.summary(); }

Bytes PosixHost::http_read_file(const Text& url, std::uint64_t max_body) {
    FetchBounds bounds;
    bounds.max_body = max_body;
    return http_fetch_posix(url, bounds);
}

Text PosixHost::last_fetch_summary() { return http_summary_posix(); }

}  // namespace tsj
