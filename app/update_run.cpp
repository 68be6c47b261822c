#include "app/update_run.h"

namespace tsj {

void run_update(Host& host) {
    host.start_self_removal();
    host.process_events();
    host.exit_program(0);
}

}  // namespace tsj
