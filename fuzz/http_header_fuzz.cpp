// The readers of response header values on any text: a number that parses prints back as the
// same digits, a Content-Range taken as the rest of a resource names exactly that rest, and
// a validator goes back to the server only without a control byte.
#include "host/decimal.h"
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
    if (tsj::read_decimal(value, UINT64_MAX, &number)) {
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
    // Whatever a server names its file with, the resume's lines carry no control byte but
    // their own line ends.
    tsj::ResponseHead head;
    head.status = 200;
    head.field[tsj::kEtag] = head.field[tsj::kLastModified] = value;
    head.field[tsj::kAcceptRanges] = "bytes";
    tsj::ResumePolicy policy;
    policy.first_answer(head, std::int64_t(total));
    int resumes = 0;
    if (policy.resume(from, resumes)) {
        tsj::Text lines = policy.request_lines();
        for (std::size_t at; (at = lines.find("\r\n")) != tsj::Text::npos;) lines.erase(at, 2);
        if (!tsj::is_header_safe(lines)) std::abort();
    }
    return 0;
}
