// One fetch in a process of its own: fetch_once <url> <out> writes the body to <out> and the
// fetch's summary to <out>.summary. The proxy tests run it, since the Windows fetch reads the
// user's proxy settings when the process opens its Internet handle.
#include "tests/http/fetch_env.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fetch_once URL OUT\n");
        return 2;
    }
    const tsj::Bytes body = tsj::test::fetch(argv[1]);
    const std::string out = argv[2];
    std::ofstream(out, std::ios::binary) << body;
    std::ofstream(out + ".summary", std::ios::binary) << tsj::test::summary();
    return 0;
}
