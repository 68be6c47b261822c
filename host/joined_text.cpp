#include "host/joined_text.h"

namespace tsj {

void append_joined(Text& out, TextParts parts) {
    std::size_t size = out.size();
    for (const std::string_view part : parts) size += part.size();
    out.reserve(size);
    for (const std::string_view part : parts) out.append(part.data(), part.size());
}

Text joined(TextParts parts) {
    Text out;
    append_joined(out, parts);
    return out;
}

}  // namespace tsj
