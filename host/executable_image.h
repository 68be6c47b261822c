// Recognising executable images by their headers, for the check that only a real, whole build
// of the platform is ever staged. A download cut short can still begin with valid headers (a
// chunked body that the client reports as ended), so each check also asks whether every part
// that the headers place in the file lies inside the bytes at hand.
//
// Both read only inside data, whatever its length and content.
#pragma once

#include "host/host.h"

namespace tsj {

// A PE executable (not a DLL), whole: "MZ"; "PE\0\0" at the offset that the DOS header names
// (e_lfanew, at 0x3C); a COFF file header marking an executable image and not a DLL; a PE32
// or PE32+ optional header of at least its fixed size; the section table; and every section's
// raw data and, when there is one, the certificate table ending inside data.
bool is_pe_image(const Bytes& data);

// An ELF image, whole: the magic, a valid class (32 or 64 bits) and byte order, the program
// header table inside data, and every loadable segment's file range ending inside data.
bool is_elf_image(const Bytes& data);

}  // namespace tsj
