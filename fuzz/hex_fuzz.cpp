// The hex form on any text: coding and decoding give the text back up to its first zero
// byte, decoding agrees with a plain reference wherever the input is well-formed hex, and
// the digit reader agrees with strtoul for every run too short to wrap.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/property.h"
#include "fuzz/sandbox_host.h"
#include "job/hex_coding.h"

namespace {

// Only the digits of radix, in either case.
bool all_digits_of(const tsj::Text& text, int radix) {
    static const char kDigits[] = "0123456789abcdef";
    for (const char c : tsj::ascii_lower(text)) {
        const char* at = c ? std::strchr(kDigits, c) : nullptr;
        if (!at || at - kDigits >= radix) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tsj;
    SandboxHost& host = sandbox_host();
    const Text input(reinterpret_cast<const char*>(data), size);

    host.clear();
    const Text coded = hex_encode_text(host, input);
    if (coded.size() != 2 * input.size() ||
        coded.find_first_not_of("0123456789ABCDEF") != Text::npos)
        property_failed("the hex form is not two upper-case digits a byte", input);
    if (host.events != input.size()) property_failed("events not pumped once a byte coded", input);
    if (hex_decode_text(host, coded) != up_to_zero(input)) property_failed("round trip", input);

    host.clear();
    const Text decoded = hex_decode_text(host, input);
    if (host.events != input.size() / 2)
        property_failed("events not pumped once a pair decoded", input);
    if (decoded.size() > input.size() / 2 || decoded.find('\0') != Text::npos)
        property_failed("decoded text longer than its pairs, or holding a zero byte", input);
    if (all_digits_of(input, 16)) {
        Text expected;
        for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
            const unsigned long byte = std::strtoul(input.substr(i, 2).c_str(), nullptr, 16);
            if (byte == 0) break;
            expected += char(byte);
        }
        if (decoded != expected) property_failed("decoding of well-formed hex", input);
    }

    // Runs short enough not to wrap 31 bits.
    const std::int32_t value = hex_digits_value(input);
    if (!input.empty() && input.size() <= 7 && all_digits_of(input, 16) &&
        value != std::int32_t(std::strtoul(input.c_str(), nullptr, 16)))
        property_failed("digit value differs from strtoul", input);
    return 0;
}
