#include "job/file_remover.h"

namespace tsj {

namespace {
PathList* g_removal_list = nullptr;
}

void removal_list_create() { g_removal_list = new PathList(); }

void removal_list_free() {
    delete g_removal_list;
    g_removal_list = nullptr;
}

}  // namespace tsj
