// One download for bench/http/run: "ours" through this platform's fetch, "bare" through the
// platform's HTTP client alone into a buffer reserved from the Content-Length. Prints the
// seconds the download took and the bytes it gave; the script takes peak memory from outside.
#include "host/host.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include "host/win32/http_win32.h"
#include "host/win32/late_imports_win32.h"

#include <windows.h>
#include <wininet.h>

namespace {

tsj::Bytes ours(const std::string& url) { return tsj::http_fetch_win32(url); }

// The WinINet calls a fetch cannot do without, reading straight into the reserved body; WinINet
// taken from the system folder as the product takes it.
tsj::Bytes bare(const std::string& url) {
    if (!tsj::bind_wininet()) return {};
    char host[256], path[2048];
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts)) return {};
    HINTERNET internet = InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection = InternetConnectA(internet, host, parts.nPort, nullptr, nullptr,
                                            INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequestA(connection, "GET", path, "HTTP/1.0", nullptr, nullptr,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    tsj::Bytes body;
    if (request && HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
        DWORD length = 0, size = sizeof length;
        HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size,
                       nullptr);
        body.resize(length);
        DWORD at = 0, got = 0;
        while (at < length && InternetReadFile(request, &body[at], length - at, &got) && got)
            at += got;
        body.resize(at);
    }
    InternetCloseHandle(request);
    InternetCloseHandle(connection);
    InternetCloseHandle(internet);
    return body;
}

}  // namespace
#else
#include "host/posix/http_posix.h"

#include <curl/curl.h>

namespace {

tsj::Bytes ours(const std::string& url) { return tsj::http_fetch_posix(url); }

struct Sink {
    CURL* curl;
    tsj::Bytes body;
    bool reserved = false;
};

size_t take(char* data, size_t size, size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    if (!sink.reserved) {
        curl_off_t length = 0;
        curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0) sink.body.reserve(static_cast<size_t>(length));
        sink.reserved = true;
    }
    sink.body.append(data, size * count);
    return size * count;
}

// libcurl with nothing but a write callback into the reserved body.
tsj::Bytes bare(const std::string& url) {
    CURL* curl = curl_easy_init();
    Sink sink{curl, {}};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return std::move(sink.body);
}

}  // namespace
#endif

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "ours") != 0 && std::strcmp(argv[1], "bare") != 0)) {
        std::fprintf(stderr, "usage: %s ours|bare URL\n", argv[0]);
        return 2;
    }
    bool use_ours = std::strcmp(argv[1], "ours") == 0;
    auto start = std::chrono::steady_clock::now();
    tsj::Bytes body = use_ours ? ours(argv[2]) : bare(argv[2]);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %zu\n", took.count(), body.size());
    return body.empty() ? 1 : 0;
}
