// The reader of a kept download part on any bytes in its place (a part cut by a crash,
// damaged, or planted by another program): a part it takes up is shorter than its length,
// which is within the build's bound, its validator can go back to the server, and the writer
// keeps it as a file that reads back as the same part; whatever it refuses is gone from the
// staging folder before anything is fetched.
//
// Input: a byte that picks the build's bound (a feed's exact size, or the job's largest),
// then the file's bytes.
#include <cstdint>

#include "fuzz/property.h"
#include "host/http_transfer.h"
#include "job/kept_part.h"
#include "tests/support/fake_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    tsj::FakeHost host;
    tsj::RunContext context;
    context.download_url = "http://127.0.0.1/app.exe";
    context.wanted.expected_sha256 = std::string(64, 'a');
    context.staging_dir = "C:\\Users\\u\\AppData\\Roaming\\tolvan\\";
    context.staging_key = "app-12345678";
    context.build_size = data[0] & 1 ? 100 : tsj::kMaxBuildBytes;
    const tsj::Bytes file(reinterpret_cast<const char*>(data) + 1, size - 1);
    const tsj::Text path = tsj::kept_part_path(context);
    host.add_file(path, file);

    tsj::PartialBody part;
    tsj::take_kept_part(host, context, &part);
    if (part.bytes.empty()) {
        if (host.has_file(path)) tsj::property_failed("a refused part stays", file);
        return 0;
    }
    if (part.bytes.size() >= part.length || part.length > context.build_size)
        tsj::property_failed("a part as long as its length, or past the bound", file);
    if (part.validator.empty() || !tsj::is_header_safe(part.validator))
        tsj::property_failed("a validator that cannot go back to the server", part.validator);
    host.files.clear();
    tsj::PartialBody again;
    if (!tsj::keep_part(host, context, part)) tsj::property_failed("a part not kept", file);
    tsj::take_kept_part(host, context, &again);
    if (again.bytes != part.bytes || again.validator != part.validator ||
        again.length != part.length)
        tsj::property_failed("a part kept that reads back as another", file);
    return 0;
}
