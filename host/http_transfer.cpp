#include "host/http_transfer.h"

#include "host/decimal.h"

namespace tsj {

Text& fetch_agent_text() {
    // Never destroyed: the Windows updater ends through ExitProcess without running destructors.
    static Text* const agent = new Text(kAgent);
    return *agent;
}

ProgressSetting& fetch_progress_setting() {
    static ProgressSetting* const setting = new ProgressSetting();
    return *setting;
}

int progress_percent(std::uint64_t received, std::int64_t total) {
    if (total <= 0) return total == 0 ? 100 : -1;
    const std::uint64_t whole = std::uint64_t(total), share = received * 100;
    if (received >= whole) return 100;
    // Counted up rather than divided: a 64-bit division would bring libgcc's routine into the
    // 32-bit Windows image for this one line. A resource of many GB still fits: received
    // stays below the build bound.
    int percent = 0;
    for (std::uint64_t next = whole; next <= share; next += whole) ++percent;
    return percent;
}

Text progress_text(std::uint64_t received, std::int64_t total) {
    Text line = decimal(received / 1024);
    line += " KB";
    if (total < 0) return line;
    line += " of ";
    line += decimal(std::uint64_t(total) / 1024);
    line += " KB (";
    line += decimal(static_cast<std::uint64_t>(progress_percent(received, total)));
    line += "%)";
    return line;
}

bool FetchProgress::keeps_going(std::uint64_t now_ms, std::uint64_t received, std::int64_t total) {
    if (cancelled_) return false;
    const ProgressSetting& setting = fetch_progress_setting();
    if (now_ms - start_ms_ < kProgressDelayMs || !setting.make) return true;
    if (!tried_) {
        tried_ = true;
        window_ = setting.make();
        if (window_ && !window_->open(setting.title, setting.cancel)) window_.reset();
    } else if (now_ms - shown_ms_ < 200) {
        // Five times a second is as smooth as a bar needs, and a fast body is read in many
        // small pieces.
        return true;
    }
    if (!window_) return true;
    shown_ms_ = now_ms;
    cancelled_ = !window_->show(progress_text(received, total), progress_percent(received, total));
    // The window goes as soon as the user has cancelled, not only when the fetch has ended.
    if (cancelled_) window_.reset();
    return !cancelled_;
}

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

// Indexed by HeadField, so the order must match that enum.
const char* const kHeadFieldNames[kHeadFields] = {"ETag", "Last-Modified", "Accept-Ranges",
                                                  "Content-Range", "Location"};

bool is_header_safe(const Text& value) {
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

Text conditional_line(const Text& validator) {
    if (validator.empty() || !is_header_safe(validator)) return Text();
    // A date begins with its day's name, which may be Wed: a weak ETag is told by its slash.
    const bool etag = validator[0] == '"' || (validator[0] == 'W' && validator[1] == '/');
    Text line = etag ? "If-None-Match: " : "If-Modified-Since: ";
    line += validator;
    line += "\r\n";
    return line;
}

bool content_range_continues(const Text& value, std::uint64_t from, std::uint64_t total) {
    // The one spelling of that range: servers write the numbers plain, and any other
    // spelling is refused rather than read generously.
    if (total <= from) return false;
    Text expected = "bytes ";
    expected += decimal(from);
    expected += '-';
    expected += decimal(total - 1);
    expected += '/';
    expected += decimal(total);
    return value == expected;
}

void ResumePolicy::first_answer(const ResponseHead& head, std::int64_t length) {
    etag_ = head.field[kEtag];
    last_modified_ = head.field[kLastModified];
    length_ = length;
    taken_up_ = refused_ = false;
    by_etag_ = !etag_.empty() && etag_.compare(0, 2, "W/") != 0;
    named_ = head.status / 100 == 2 && is_header_safe(etag_) && is_header_safe(last_modified_) &&
             !validator().empty() && equals_ignoring_case(head.field[kAcceptRanges], "bytes");
}

bool ResumePolicy::resume(std::uint64_t received, int& resumes) {
    // The sign test precedes the cast, since an unannounced length of -1 would become a huge
    // unsigned number.
    if (!named_ || length_ <= 0 || received >= std::uint64_t(length_) || resumes >= kMaxResumes)
        return false;
    ++resumes;
    from_ = received;
    return true;
}

Text ResumePolicy::request_lines() const {
    Text lines = "Range: bytes=";
    lines += decimal(from_);
    lines += "-\r\nIf-Range: ";
    lines += validator();
    lines += "\r\n";
    return lines;
}

bool ResumePolicy::continues(const ResponseHead& answer) {
    const Text& etag = answer.field[kEtag];
    // A part's date names an answer without a strong ETag: whatever weak one it had is unknown.
    const bool same_etag =
        taken_up_ && !by_etag_ ? etag.empty() || etag.compare(0, 2, "W/") == 0 : etag == etag_;
    refused_ =
        !(answer.status == 206 &&
          content_range_continues(answer.field[kContentRange], from_, std::uint64_t(length_)) &&
          same_etag && (by_etag_ || answer.field[kLastModified] == last_modified_));
    return !refused_;
}

void ResumePolicy::take_up(const PartialBody& part) {
    by_etag_ = part.validator[0] == '"';
    (by_etag_ ? etag_ : last_modified_) = part.validator;
    named_ = taken_up_ = true;
    length_ = std::int64_t(part.length);
    from_ = part.bytes.size();
}

void ResumePolicy::leave(Bytes&& received, PartialBody* part) const {
    part->bytes.clear();
    if (!named_ || refused_ || length_ <= 0 || received.size() >= std::uint64_t(length_)) return;
    part->bytes.swap(received);
    part->validator = validator();
    part->length = std::uint64_t(length_);
}

bool FetchPace::keeps_up(std::uint64_t now_ms, std::uint64_t received, bool body_began) {
    if (body_began && !began_) {
        began_ = true;
        body_ms_ = now_ms;
    }
    // Multiplying both sides avoids a rounding division: by default, 60000 ms of body needs 122880
    // bytes.
    const std::uint64_t body_time = began_ ? now_ms - body_ms_ : 0;
    return now_ms - start_ms_ < bounds_.whole_ms &&
           (body_time < bounds_.average_after_ms ||
            received * 1000 >= body_time * bounds_.average_bytes_per_s);
}

bool SlowTransferWatch::keeps_up(std::uint64_t now_ms, std::uint64_t received) {
    // Each 1024 bytes gained open a new window; smaller gains leave the mark, so a trickle runs
    // out of time.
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
    // Appended piece by piece: a chain of + makes and moves a temporary for each piece, which
    // the Windows build pays for in code.
    Text line = failure ? failure : "ok";
    line += ", status ";
    line += signed_decimal(status);
    line += ", error ";
    line += decimal(error);
    line += ", received ";
    line += decimal(received);
    line += " of ";
    line += length_known ? decimal(length) : Text("unknown");
    line += " bytes, resumes ";
    line += signed_decimal(resumes);
    line += ", redirects ";
    line += signed_decimal(redirects);
    return line;
}

}  // namespace tsj
