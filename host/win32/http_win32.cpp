// The HTTP fetch of the Win32 host: WinINet's ANSI entry points in synchronous mode, called in
// a fixed order with fixed flags. Beyond that order it reads the response status and times
// out a dead peer, because the update job stores whatever non-empty bytes come back as the
// new executable.
#include "host/win32/http_win32.h"

#include "host/body_buffer.h"
#include "host/win32/host_win32.h"

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <memory>
#include <new>
#include <cstring>
#include <utility>
#include <vector>

namespace tsj {

namespace {

const char kAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
const DWORD kCanonicalSize = 2084;
const DWORD kHttpFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
const unsigned kUnknownLengthChunk = 10240, kLargestChunk = 102400;

// See http_posix.cpp for why these two bounds and these values.
const unsigned long kConnectMs = 30000, kIdleMs = 60000;
unsigned long connect_ms = kConnectMs, idle_ms = kIdleMs;

// The one Internet handle of the process; no fetch closes it.
HINTERNET internet = nullptr;

bool fail_next_open = false;
HttpFetchTrace trace;

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET h) : h_(h) {}
    ~InternetHandle() {
        if (h_) InternetCloseHandle(h_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return h_; }

private:
    HINTERNET h_;
};

HINTERNET open_internet() {
    ++trace.internet_open_calls;
    if (fail_next_open) {
        fail_next_open = false;
        return nullptr;
    }
    return InternetOpenA(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
}

// The canonical form of url, or the empty text.
Text canonicalise(const Text& url) {
    DWORD size = kCanonicalSize;
    Text out(size, '\0');
    if (!InternetCanonicalizeUrlA(url.c_str(), &out[0], &size, ICU_NO_ENCODE)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Text();
        out.assign(size + 1, '\0');
        if (!InternetCanonicalizeUrlA(url.c_str(), &out[0], &size, ICU_NO_ENCODE)) return Text();
    }
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// The whole Content-Length, which the chunk rule's 32-bit reading would cut above 2 GB.
bool parse_length(const char* text, uint64_t& length) {
    while (*text == ' ' || *text == '\t') ++text;
    if (*text < '0' || *text > '9') return false;
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
    }
    length = value;
    return true;
}

Bytes fetch(const Text& url) {
    if (url.empty()) return Bytes();

    Text canonical = canonicalise(url);
    if (canonical.empty()) return Bytes();

    char host[256], user[128], password[128], path[2048];
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUserName = user;
    parts.dwUserNameLength = sizeof user;
    parts.lpszPassword = password;
    parts.dwPasswordLength = sizeof password;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    if (!InternetCrackUrlA(canonical.c_str(), 0, 0, &parts)) return Bytes();

    DWORD flags;
    if (parts.nScheme == INTERNET_SCHEME_HTTP)
        flags = kHttpFlags;
    else if (parts.nScheme == INTERNET_SCHEME_HTTPS)
        flags = kHttpFlags | INTERNET_FLAG_SECURE;
    else
        return Bytes();

    if (!internet) internet = open_internet();
    if (!internet) return Bytes();

    // The connect bound goes on the Internet handle, which passes it to the connection made
    // next. (Wine 8 does not apply it at all; Windows does.)
    DWORD timeout = connect_ms;
    InternetSetOptionA(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);

    InternetHandle connection(InternetConnectA(internet, host, parts.nPort, user, password,
                                               INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection.get()) return Bytes();

    INTERNET_PROXY_INFO proxy = {INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr};
    InternetSetOptionA(internet, INTERNET_OPTION_PROXY, &proxy, sizeof proxy);
    char no_text[1] = {0};
    InternetSetOptionA(connection.get(), INTERNET_OPTION_PROXY_USERNAME, no_text, 1);
    InternetSetOptionA(connection.get(), INTERNET_OPTION_PROXY_PASSWORD, no_text, 1);

    for (char* p = path; *p; ++p)
        if (*p == '#') {
            *p = '\0';
            break;
        }

    const char* accept_types[] = {"Accept: */* \r\n", nullptr};
    InternetHandle request(HttpOpenRequestA(connection.get(), "GET", path, "HTTP/1.0", nullptr,
                                            accept_types, flags, 0));
    if (!request.get()) return Bytes();


    // Wine applies the receive bound only when it is set on the request itself.
    timeout = idle_ms;
    InternetSetOptionA(request.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);

    char send_headers[] = "Accept: */*\r\n\r\n";
    if (!HttpSendRequestA(request.get(), send_headers, 15, nullptr, 0)) return Bytes();

    // Only a final 2xx answer is the resource; an error page stored as the new executable
    // would be worse than no update.
    DWORD status = 0, status_size = sizeof status;
    if (!HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                        &status_size, nullptr) ||
        status < 200 || status > 299)
        return Bytes();

    char length_text[32];
    DWORD length_size = sizeof length_text;
    bool announced = HttpQueryInfoA(request.get(), HTTP_QUERY_CONTENT_LENGTH, length_text,
                                    &length_size, nullptr) != FALSE;
    unsigned chunk = read_chunk_size(announced ? length_text : nullptr);
    uint64_t length = 0;
    announced = announced && parse_length(length_text, length);

    BodyBuffer body;
    // A length that cannot be held fails before a byte is read.
    if (announced && length > 0 && !body.expect(length, true)) return Bytes();

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[chunk]);
    if (!buffer) return Bytes();
    trace.chunk_size = chunk;

    bool complete = false;
    for (;;) {
        char* direct = body.direct_target(chunk);
        DWORD got = 0;
        ++trace.reads;
        if (!InternetReadFile(request.get(), direct ? direct : buffer.get(), chunk, &got)) break;
        if (got == 0) {
            complete = true;
            break;
        }
        if (direct)
            body.filled_directly(got);
        else if (!body.append(buffer.get(), got))
            break;
    }
    // WinINet reports a connection closed before the announced length as a normal end.
    if (!complete || (announced && body.size() != length)) return Bytes();
    return body.take();
}

}  // namespace

unsigned read_chunk_size(const char* text) {
    if (!text) return kUnknownLengthChunk;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    int64_t value = 0;
    // Saturating like the C library's conversion: anything past the 32-bit range is a large
    // length all the same.
    for (; *text >= '0' && *text <= '9' && value <= INT32_MAX; ++text)
        value = value * 10 + (*text - '0');
    if (negative || value == 0) return kUnknownLengthChunk;
    if (value >= kLargestChunk) return kLargestChunk;
    return static_cast<unsigned>(value) + 1;
}

Bytes http_fetch_win32(const Text& url) {
    trace.chunk_size = 0;
    trace.reads = 0;
    return fetch(url);
}

void set_http_timeouts_for_tests(unsigned long connect, unsigned long idle) {
    connect_ms = connect ? connect : kConnectMs;
    idle_ms = idle ? idle : kIdleMs;
}

void fail_next_internet_open_for_tests() { fail_next_open = true; }

HttpFetchTrace http_trace_for_tests() { return trace; }

Bytes Win32Host::http_read_file(const Text& url) { return http_fetch_win32(url); }

}  // namespace tsj
