#include <unistd.h>

#include "tests/host/own_files/links.h"

namespace tsj::test {

bool plant_symbolic_link(const Text& at, const Text& leads_to) {
    return symlink(leads_to.c_str(), at.c_str()) == 0;
}

bool plant_hard_link(const Text& at, const Text& existing) {
    return link(existing.c_str(), at.c_str()) == 0;
}

}  // namespace tsj::test
