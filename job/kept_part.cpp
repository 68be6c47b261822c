#include "job/kept_part.h"

#include "host/decimal.h"
#include "host/http_transfer.h"
#include "host/joined_text.h"
#include "job/file_remover.h"

namespace tsj {

namespace {

// The head's first lines: what the part was fetched for. Another address, or pins of another
// build, make it another job's part, which is never joined to this one's bytes. The
// validator and the length follow, a line each, then the bytes.
Text head_of(const RunContext& context) {
    return joined({"tolvan_sj part 1\n", context.download_url, "\n", context.wanted.expected_sha256,
                   "\n", context.wanted.signature, "\n"});
}

bool parse(Bytes& text, const RunContext& context, PartialBody* part) {
    const Text head = head_of(context);
    const std::size_t validator = head.size(), length = text.find('\n', validator) + 1,
                      bytes = text.find('\n', length) + 1;
    if (text.compare(0, validator, head) != 0 || length == 0 || bytes == 0) return false;
    part->validator.assign(text, validator, length - 1 - validator);
    if (part->validator.empty() || !is_header_safe(part->validator) ||
        !read_decimal(std::string_view(text.data() + length, bytes - 1 - length),
                      context.build_size, &part->length))
        return false;
    text.erase(0, bytes);
    if (text.empty() || text.size() >= part->length) return false;
    part->bytes.swap(text);
    return true;
}

}  // namespace

Text kept_part_path(const RunContext& context) { return context.staged_path(".part"); }

void take_kept_part(Host& host, const RunContext& context, PartialBody* part) {
    const Text path = kept_part_path(context);
    if (!host.file_exists(path)) return;
    Bytes text;
    const bool read = host.hold_file(path, &text);
    host.release_held_file();
    // A part refused gets no bytes: parse gives them last.
    if (read && parse(text, context, part)) return;
    delete_own_file(host, path);
}

bool keep_part(Host& host, const RunContext& context, const PartialBody& part) {
    const Text path = kept_part_path(context);
    // A look that fails must not leave a part of a build that is in already.
    if (part.bytes.empty())
        return host.file_presence(path) == Presence::absent || delete_own_file(host, path);
    Bytes text = head_of(context);
    append_joined(text, {part.validator, "\n", decimal(part.length), "\n", part.bytes});
    return host.write_data_file(path, text);
}

}  // namespace tsj
