// The job header is meant for C and C++ programs alike; the command-line program builds it as
// C, and this file makes every build compile it as C++ as well, under the same warnings.
#include "tools/tolvan_sj_job.h"
