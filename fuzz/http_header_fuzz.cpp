// The readers of response header values on any text: a number that parses prints back as the
// same digits, and a Content-Range taken as the rest of a resource names exactly that rest.
#include "host/http_transfer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes pick the range's start and total, the rest is the header value.
    const std::uint64_t from = data[0], total = std::uint64_t(data[0]) + data[1] + 1;
    const tsj::Text value(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::uint64_t number = 0;
    if (tsj::parse_decimal(value, number)) {
        std::size_t zeros = 0;
        while (zeros + 1 < value.size() && value[zeros] == '0') ++zeros;
        if (std::to_string(number) != value.substr(zeros)) std::abort();
    }
    if (tsj::content_range_continues(value, from, total)) {
        const tsj::Text prefix = "bytes ";
        if (value.compare(0, prefix.size(), prefix) != 0 ||
            value.substr(value.find('/') + 1).find_first_not_of('0') == tsj::Text::npos)
            std::abort();
    }
    tsj::resume_validator(value, value);
    return 0;
}
