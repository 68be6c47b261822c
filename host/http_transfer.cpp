#include "host/http_transfer.h"

#include "host/decimal.h"

namespace tsj {

Text escape_blanks(const Text& text) {
    Text out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

Text resume_validator(const Text& etag, const Text& last_modified) {
    if (!etag.empty() && etag.compare(0, 2, "W/") != 0) return etag;
    return last_modified;
}

bool parse_decimal(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    value = v;
    return true;
}

bool content_range_continues(const Text& value, std::uint64_t from, std::uint64_t total) {
    const Text unit = "bytes ";
    if (value.compare(0, unit.size(), unit) != 0) return false;
    const std::size_t dash = value.find('-', unit.size()), slash = value.find('/', unit.size());
    if (dash == Text::npos || slash == Text::npos || dash > slash) return false;
    std::uint64_t first, last, whole;
    return parse_decimal(value.substr(unit.size(), dash - unit.size()), first) &&
           parse_decimal(value.substr(dash + 1, slash - dash - 1), last) &&
           parse_decimal(value.substr(slash + 1), whole) && first == from && whole == total &&
           last + 1 == total;
}

bool SlowTransferWatch::keeps_up(std::uint64_t now_ms, std::uint64_t received) {
    if (!started_ || received - mark_bytes_ >= kWindowBytes) {
        started_ = true;
        mark_ms_ = now_ms;
        mark_bytes_ = received;
        return true;
    }
    return now_ms - mark_ms_ < window_ms_;
}

Text FetchReport::summary() const {
    if (!done) return Text();
    return Text(failure ? failure : "ok") + ", status " + signed_decimal(status) + ", error " +
           decimal(error) + ", received " + decimal(received) + " of " +
           (announced >= 0 ? decimal(std::uint64_t(announced)) : Text("unknown")) + " bytes, resumes " +
           signed_decimal(resumes) + ", redirects " + signed_decimal(redirects);
}

}  // namespace tsj
