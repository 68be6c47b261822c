#include "app/program.h"

#include <cstdlib>
#include <new>

#include "app/update_run.h"
#include "job/run_log.h"

namespace tsj {

namespace {

Host* g_host = nullptr;
// Given back when memory runs out, so that the finish has room to delete the job file and
// start the self-removal.
void* g_reserve = nullptr;
constexpr std::size_t kReserveBytes = 64 * 1024;

void on_window_created(Host& host) { run_update(host); }

// Out of memory ends the run as every other path does, with the finish and exit code 0;
// should the finish itself run out, the process ends at once, still with 0.
void on_out_of_memory() {
    if (g_reserve) {
        std::free(g_reserve);
        g_reserve = nullptr;
        log_result(*g_host, "out_of_memory");
        finish_job(*g_host);
    }
    g_host->exit_program(0);
    std::_Exit(0);
}

}  // namespace

int program_main(Host& host) {
    g_host = &host;
    if (!g_reserve) g_reserve = std::malloc(kReserveBytes);
    std::set_new_handler(on_out_of_memory);
    host.run_hidden_window(on_window_created);
    return 0;
}

}  // namespace tsj
