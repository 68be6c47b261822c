// When an operation is to fail: the one rule that the recording fake and the fault-injecting
// wrapper of a real host count calls by, so that one fault table means the same over both.
#pragma once

#include <map>

#include "host/host.h"

namespace tsj {

// The Nth call (counted from 1) of an operation fails, or every call from the Nth on.
struct Fault {
    int n = 0;
    bool from_on = false;
};

// Counts a call of op in counts and tells whether faults make it fail.
inline bool fault_due(const std::map<Text, Fault>& faults, std::map<Text, int>& counts,
                      const Text& op) {
    const int n = ++counts[op];
    const auto fault = faults.find(op);
    if (fault == faults.end() || fault->second.n <= 0) return false;
    return fault->second.from_on ? n >= fault->second.n : n == fault->second.n;
}

}  // namespace tsj
