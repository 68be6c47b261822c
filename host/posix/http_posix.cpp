// The HTTP fetch of the POSIX host, on libcurl. It puts on the wire what the Win32 fetch does:
// "GET <path and query> HTTP/1.0", the same agent text, one "Accept: */*", no cache, and it
// follows redirects and the user's proxy settings (http_proxy, https_proxy, no_proxy).
#include "host/posix/http_posix.h"

#include "host/body_buffer.h"

#include "host/posix/host_posix.h"

#include <curl/curl.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace tsj {

namespace {

const char kAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

// A connect that has not completed in 30 s will not: SYN retries on a lossy line are over
// well before that. 60 s of silence allows a server that pauses to build a large file while
// still freeing the user's machine from a dead peer; the whole transfer is never bounded,
// since a large build on a slow line may rightly take long.
const long kConnectMs = 30000;
const long kIdleMs = 60000;
long connect_ms = kConnectMs;
long idle_ms = kIdleMs;

// Bounded like a browser: a longer chain is a loop in all but name.
const long kMaxRedirects = 20;

struct CurlHolder {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHolder() {
        curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
};

struct Sink {
    CURL* handle;
    BodyBuffer body;
    bool started = false;
    bool out_of_memory = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    size_t n = size * count;
    if (!sink.started) {
        sink.started = true;
        curl_off_t announced = -1;
        if (curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && !sink.body.expect(static_cast<std::uint64_t>(announced), false))
            sink.out_of_memory = true;
    }
    if (sink.out_of_memory || !sink.body.append(data, n)) {
        sink.out_of_memory = true;
        return 0;  // makes libcurl end the transfer with a write error
    }
    return n;
}

bool starts_with_scheme(const Text& url, const char* scheme) {
    size_t i = 0;
    for (; scheme[i]; ++i) {
        if (i >= url.size()) return false;
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

}  // namespace

void set_http_timeouts_for_tests(long connect, long idle) {
    connect_ms = connect > 0 ? connect : kConnectMs;
    idle_ms = idle > 0 ? idle : kIdleMs;
}

Bytes http_fetch_posix(const Text& url) {
    if (url.empty()) return Bytes();
    // libcurl would guess a scheme for an address without one; WinINet sends nothing then.
    if (!starts_with_scheme(url, "http://") && !starts_with_scheme(url, "https://"))
        return Bytes();

    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return Bytes();

    CurlHolder curl;
    if (!curl.handle) return Bytes();
    CURL* h = curl.handle;

    Text address = url.substr(0, url.find('#'));
    // Replacing libcurl's own Accept keeps it to one line; the two no-cache lines stand for
    // WinINet's reload flag, so that no cache on the way answers for the server.
    for (const char* line : {"Accept: */*", "Cache-Control: no-cache", "Pragma: no-cache"}) {
        curl_slist* more = curl_slist_append(curl.headers, line);
        if (!more) return Bytes();
        curl.headers = more;
    }

    Sink sink{h, BodyBuffer()};
    bool set = curl_easy_setopt(h, CURLOPT_URL, address.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_USERAGENT, kAgent) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, (idle_ms + 999) / 1000) == CURLE_OK &&
               // Time-outs by signal would disturb the caller's process.
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (!set) return Bytes();

    // libcurl's Debian build loads its compiled-in bundle and so ignores OpenSSL's own
    // override of the trust store; honouring it keeps the store the one the system's
    // OpenSSL users see.
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle)
        curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
    if (const char* folder = std::getenv("SSL_CERT_DIR"); folder && *folder)
        curl_easy_setopt(h, CURLOPT_CAPATH, folder);

    // A short body fails here too: libcurl reports a body that ends before its
    // Content-Length as CURLE_PARTIAL_FILE.
    if (curl_easy_perform(h) != CURLE_OK || sink.out_of_memory) return Bytes();

    // Only a final 2xx answer is the resource; an error page stored as the new executable
    // would be worse than no update.
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200 ||
        status > 299)
        return Bytes();
    return sink.body.take();
}

Bytes PosixHost::http_read_file(const Text& url) { return http_fetch_posix(url); }

}  // namespace tsj
