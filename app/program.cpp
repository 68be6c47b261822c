#include "app/program.h"

#include "app/update_run.h"
#include "job/file_remover.h"

namespace tsj {

namespace {

void end_of_run_cleanup() { removal_list_free(); }

void on_window_created(Host& host) { run_update(host); }

}  // namespace

int program_main(Host& host) {
    removal_list_create();
    host.register_cleanup(end_of_run_cleanup);
    host.run_hidden_window(on_window_created);
    return 0;
}

}  // namespace tsj
