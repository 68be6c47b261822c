// Version texts and whether they are versions as a feed job gives them: 1 to 4 decimal
// numbers of 1 to 9 digits, separated by dots. The updater's reader and the job header each
// apply the rule; both are tested with this one table.
#pragma once

namespace tsj_test {

struct VersionCase {
    const char* text;
    bool valid;
};

constexpr VersionCase kVersionCases[] = {
    {"2", true},           {"2.0.3", true},         {"1.2.3.4", true},     {"0.0", true},
    {"999999999.1", true}, {"01.002", true},        {"", false},           {"1.2.3.4.5", false},
    {"1..2", false},       {".1", false},           {"1.", false},         {"v1.2", false},
    {"1.2-beta", false},   {"1 .2", false},         {"1234567890", false}, {"1.-2", false},
    {"+1", false},         {"\xef\xbc\x91", false}, {"0000000001", false},
};

}  // namespace tsj_test
