// Force-included into the Windows product's code (tsj_small_windows_code). The runtime
// stand-ins of app/runtime_win32.cpp end the process on a library error and never read its
// message, yet every call site of the standard library's templates would still carry its
// text ("vector::_M_realloc_insert", ...), one copy per object file. The functions are
// declared first, as the library declares them; the library's later calls then pass an
// empty text. A test program that links these objects throws the same exceptions, without
// the text.
#pragma once

#include <bits/functexcept.h>

#define __throw_logic_error(message) __throw_logic_error("")
#define __throw_length_error(message) __throw_length_error("")
#define __throw_out_of_range(message) __throw_out_of_range("")
#define __throw_out_of_range_fmt(...) __throw_out_of_range("")
#define __throw_invalid_argument(message) __throw_invalid_argument("")
