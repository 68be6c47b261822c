#include "job/job_rules.h"

#include "host/publisher_names.h"

#define TSJ_JOB_RULES_ONLY
#include "tools/tolvan_sj_job.h"

namespace tsj {

bool is_plain_file_name(std::string_view name) {
    return tsj_job_name_is_plain(name.data(), name.size()) != 0;
}

bool is_build_path(std::string_view path) {
    return tsj_job_path_is_plain(path.data(), path.size(), kOldBuildSuffix) != 0;
}

bool build_paths_clash(std::string_view a, std::string_view b) {
    return tsj_job_paths_clash(a.data(), a.size(), b.data(), b.size()) != 0;
}

bool is_version_text(std::string_view text) {
    return tsj_job_text_is_version(text.data(), text.size()) != 0;
}

Text path_tag(std::string_view path, bool fold_case) {
    char tag[9];
    tsj_job_path_tag(path.data(), path.size(), fold_case ? 1 : 0, tag);
    return Text(tag, 8);
}

}  // namespace tsj
