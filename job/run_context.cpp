/*
 * Forms the run's file paths by joining texts alone, without looking at the disk.
 */
#include "job/run_context.h"

#include "host/publisher_names.h"

namespace tsj {

Text RunContext::beside_target(Host& host, const char* suffix) const {
    return host.run_directory() + "\\" + target_name + suffix;
}

Text RunContext::old_build_path(Host& host) const {
    return beside_target(host, ".") + kOldBuildSuffix;
}

// No separator is added here, since staging_dir ends with its own.
Text RunContext::staged_path(const char* suffix) const {
    return staging_dir + staging_key + suffix;
}

}  // namespace tsj
