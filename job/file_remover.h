// The file remover and the process-wide list through which the stages hand it their paths.
#pragma once

#include <vector>

#include "host/host.h"

namespace tsj {

using PathList = std::vector<Text>;

void removal_list_create();
void removal_list_free();

}  // namespace tsj
