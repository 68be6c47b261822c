#include "host/web_address.h"

#define TSJ_JOB_RULES_ONLY
#include "tools/tolvan_sj_job.h"

namespace tsj {

bool is_web_address(std::string_view address) {
    return tsj_job_text_is_web_address(address.data(), address.size()) != 0;
}

}  // namespace tsj
