// The signature check of a fetched body beside the SHA-256 that the download stage also
// computes, both through this platform's real host:
//   signature_bench <key.der> <body> <body.sig> [runs]
// Prints the median and the fastest of the runs for each; judges nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include "host/win32/host_win32.h"
using PlatformHost = tsj::Win32Host;
#else
#include "host/posix/host_posix.h"
using PlatformHost = tsj::PosixHost;
#endif

namespace {

bool read_file(const char* path, tsj::Bytes* data) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) data->append(buffer, got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

template <typename Work>
void measure(const char* what, double megabytes, int runs, Work work) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!work()) {
            std::printf("%-22s failed\n", what);
            return;
        }
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("%-22s median %8.1f ms  fastest %8.1f ms  %7.0f MB/s\n", what, median * 1000,
                seconds.front() * 1000, megabytes / median);
}

}  // namespace

int main(int argc, char** argv) {
    tsj::Bytes key, body, signature;
    if (argc < 4 || !read_file(argv[1], &key) || !read_file(argv[2], &body) ||
        !read_file(argv[3], &signature)) {
        std::fprintf(stderr, "usage: signature_bench <key.der> <body> <body.sig> [runs]\n");
        return 2;
    }
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;
    PlatformHost host(key);
    const double megabytes = body.size() / 1048576.0;
    std::printf("%.0f MB body, %zu-bit key, %d runs\n", megabytes, signature.size() * 8, runs);
    measure("sha256_hex", megabytes, runs, [&] { return host.sha256_hex(body).size() == 64; });
    // The check takes the digest that the caller has taken already: it adds one RSA operation.
    measure("sha256_hex + verify", megabytes, runs, [&] {
        const tsj::Text hex = host.sha256_hex(body);
        tsj::Bytes digest;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            digest.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return host.verify_build_signature(digest, signature);
    });
    return 0;
}
