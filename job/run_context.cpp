/*
 * Joins folder, name and suffix into the paths of one run.
 */
#include "job/run_context.h"

namespace tsj {

Text RunContext::beside_target(Host& host, const char* suffix) const {
    return host.run_directory() + "\\" + target_name + suffix;
}

Text RunContext::staged_path(const char* suffix) const {
    // No backslash is added here: staging_dir already ends with one.
    return staging_dir + staging_key + suffix;
}

}  // namespace tsj
