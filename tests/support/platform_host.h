// The real host of the platform a test is built for, for tests that run on both.
#pragma once

#ifdef _WIN32
#include "host/win32/host_win32.h"
using PlatformHost = tsj::Win32Host;
#else
#include "host/posix/host_posix.h"
using PlatformHost = tsj::PosixHost;
#endif
