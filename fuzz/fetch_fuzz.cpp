// The real POSIX fetch (libcurl) against a server on 127.0.0.1 that gives the fuzzer's
// answers: no request the fetch sends carries a control byte in any of its lines, whatever
// the heads it was answered with (validators sent back in If-Range, redirects' Locations),
// and every Range it asks for is bound to a validator by If-Range.
//
// The input is the server's answers in order, one per connection, parted by a line "===";
// "$P" in an answer stands for the server's port. The server is also the proxy of every
// request, so that a redirect to another host never leaves the loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/property.h"
#include "host/posix/http_posix.h"

namespace {

using tsj::Text;

std::mutex lock;
std::vector<Text> answers;  // of the input being run
std::size_t next_answer = 0;
std::vector<Text> heads;  // the request heads received for it
int listener = -1;
Text port;

// The head of one request: up to its blank line, or what came before the client went quiet.
Text read_head(int fd) {
    Text head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == Text::npos && head.size() < 65536) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) break;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, std::size_t(got));
    }
    return head;
}

void serve() {
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        const Text head = read_head(fd);
        Text answer;
        {
            std::lock_guard<std::mutex> hold(lock);
            heads.push_back(head);
            if (next_answer < answers.size()) answer = answers[next_answer++];
        }
        for (std::size_t at = 0; (at = answer.find("$P", at)) != Text::npos; at += port.size())
            answer.replace(at, 2, port);
        for (std::size_t sent = 0; sent < answer.size();) {
            const ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

std::vector<Text> split_answers(const Text& input) {
    std::vector<Text> parts;
    const Text mark = "\n===\n";
    std::size_t start = 0;
    for (std::size_t at; (at = input.find(mark, start)) != Text::npos && parts.size() < 16;
         start = at + mark.size())
        parts.push_back(input.substr(start, at - start));
    parts.push_back(input.substr(start));
    return parts;
}

void check(const Text& head) {
    if (head.empty()) return;  // a connection that sent nothing
    const std::size_t end = head.find("\r\n\r\n");
    if (end == Text::npos) tsj::property_failed("a request head without its end", head);
    bool range = false, if_range = false;
    for (std::size_t start = 0; start < end + 2;) {
        const std::size_t stop = head.find("\r\n", start);
        const Text line = head.substr(start, stop - start);
        for (const char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                tsj::property_failed("a control byte in a request line", head);
        range = range || line.compare(0, 6, "Range:") == 0;
        if_range = if_range || line.compare(0, 9, "If-Range:") == 0;
        start = stop + 2;
    }
    if (range && !if_range) tsj::property_failed("a range asked for without a validator", head);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        std::abort();
    port = std::to_string(ntohs(address.sin_port));
    const Text proxy = "http://127.0.0.1:" + port;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        setenv(name, proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    std::thread(serve).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::lock_guard<std::mutex> hold(lock);
        answers = split_answers(Text(reinterpret_cast<const char*>(data), size));
        next_answer = 0;
        heads.clear();
    }
    tsj::FetchBounds quick;
    quick.connect_ms = 500;
    quick.idle_ms = 500;
    quick.window_ms = 500;
    quick.resume_unit_ms = 0;
    quick.whole_ms = 3000;
    quick.max_body = 1 << 16;
    // Pinned or not by the input's last byte, so that both redirect rules are met.
    tsj::http_fetch_posix("http://127.0.0.1:" + port + "/build.exe", size > 0 && data[size - 1] & 1,
                          quick);
    std::lock_guard<std::mutex> hold(lock);
    for (const Text& head : heads) check(head);
    return 0;
}
