/*
 * Builds the POSIX host from the built-in key; what program_main returns becomes the exit status.
 */
#include "app/program.h"
#include "host/build_key.h"
#include "host/posix/host_posix.h"

int main() {
    tsj::PosixHost host(tsj::built_in_key());
    return tsj::program_main(host);
}
