// Recognising executable images by their headers, for the check that only a real build of
// the platform is ever staged.
#pragma once

#include "host/host.h"

namespace tsj {

// "MZ", and "PE\0\0" at the offset that the DOS header names (e_lfanew, at 0x3C), with the
// COFF file header after it inside data.
bool is_pe_image(const Bytes& data);

// The ELF magic and a header that fits inside data.
bool is_elf_image(const Bytes& data);

}  // namespace tsj
