/*
 * Lends program_main a PosixHost that outlives the call, and exits with its result.
 */
#include "app/program.h"
#include "host/posix/host_posix.h"

int main() {
    tsj::PosixHost host;
    return tsj::program_main(host);
}
