// Links that another program of the user's could plant in the updater's folders, made the
// platform's way. Paths are the platform's own, as in the fault table's machine.h.
#pragma once

#include "host/host.h"

namespace tsj::test {

// A symbolic link at at that leads to leads_to, which need not exist.
bool plant_symbolic_link(const Text& at, const Text& leads_to);
// A second name at at for the existing file.
bool plant_hard_link(const Text& at, const Text& existing);

}  // namespace tsj::test
