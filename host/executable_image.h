// Recognising executable images by their headers, for the check that only a real, whole build
// of the platform is ever staged. A download cut short can still begin with valid headers (a
// chunked body that the client reports as ended), so each check also asks whether every part
// that the headers place in the file lies inside the bytes at hand.
//
// Both read only inside data, whatever its length and content.
#pragma once

#include "host/host.h"

namespace tsj {

// A PE program for the machine the updater runs on, whole: "MZ"; "PE\0\0" at the offset that
// the DOS header names (e_lfanew, at 0x3C); a COFF file header for i386 marking an executable
// image and not a DLL, with at least one section; a PE32 optional header of at least its
// fixed size, for the GUI or the console subsystem, whose SizeOfImage covers every section;
// the section table; and every section's raw data and, when there is one, the certificate
// table ending inside data.
bool is_pe_image(const Bytes& data);

// An ELF program for the machine the updater runs on, whole: the magic; the updater's own
// class, byte order and machine; ET_EXEC, or ET_DYN with an interpreter (a position-
// independent program, not a shared library); the program header table inside data, every
// loadable segment's file range ending inside data, and the entry point inside one of them.
bool is_elf_image(const Bytes& data);

}  // namespace tsj
