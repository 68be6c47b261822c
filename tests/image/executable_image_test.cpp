// The image check on a real build, the running test program's own file, and on a made PE
// image that every platform runs the PE cases on: the cases cut or alter one header field at
// a time.
#include "host/executable_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tsj {
namespace {

Bytes own_image() {
#ifdef _WIN32
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
#else
    const char* path = "/proc/self/exe";
#endif
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t get32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

void put(Bytes& b, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
}

struct Case {
    const char* what;
    Bytes data;
    bool accepted;
};

void expect_cases(const Case* cases, std::size_t count, bool (*check)(const Bytes&)) {
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(check(cases[i].data), cases[i].accepted) << cases[i].what;
}

// A small i386 GUI program as a linker lays one out: the headers, then a code section of
// 0x3000 bytes and a data section of 0x1000, so that every case below has a field to alter
// and a section to cut on any platform (the check is the same code on both).
Bytes made_pe_image() {
    Bytes image(0x4400, '\0');
    image[0] = 'M', image[1] = 'Z';
    const std::size_t pe = 0x80, coff = pe + 4, optional = coff + 20, table = optional + 0xE0;
    put(image, 0x3C, pe, 4);
    image.replace(pe, 4, Bytes("PE\0\0", 4));
    put(image, coff, 0x14C, 2);            // i386
    put(image, coff + 2, 2, 2);            // sections
    put(image, coff + 16, 0xE0, 2);        // optional header size: all 16 directories
    put(image, coff + 18, 0x0102, 2);      // an executable image for a 32-bit machine
    put(image, optional, 0x10B, 2);        // PE32
    put(image, optional + 56, 0x5000, 4);  // image size
    put(image, optional + 68, 2, 2);       // GUI subsystem
    put(image, optional + 92, 16, 4);      // directories
    const std::size_t sections[2][4] = {{0x3000, 0x1000, 0x3000, 0x400},
                                        {0x1000, 0x4000, 0x1000, 0x3400}};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t entry = table + i * 40;
        image.replace(entry, 5, i == 0 ? ".text" : ".data");
        for (std::size_t field = 0; field < 4; ++field)
            put(image, entry + 8 + 4 * field, sections[i][field], 4);
        for (std::size_t at = sections[i][3]; at < sections[i][3] + sections[i][2]; ++at)
            image[at] = static_cast<char>(0x90 + i);
    }
    return image;
}

void expect_pe_cases(const Bytes& image) {
    ASSERT_GT(image.size(), 0x4000u);
    const std::size_t pe = get32(image, 0x3C), coff = pe + 4;
    const std::size_t optional = coff + 20;
    const std::size_t table = optional + (static_cast<unsigned char>(image[coff + 16]) |
                                          static_cast<unsigned char>(image[coff + 17]) << 8);
    const std::size_t security = optional + 96 + 4 * 8;
    std::size_t sections_end = 0;
    for (std::size_t i = 0; i < (static_cast<unsigned char>(image[coff + 2])); ++i) {
        const std::size_t entry = table + i * 40;
        sections_end = std::max<std::size_t>(sections_end,
                                             get32(image, entry + 20) + get32(image, entry + 16));
    }

    Bytes dll = image;
    dll[coff + 19] = static_cast<char>(dll[coff + 19] | 0x20);
    Bytes object = image;
    put(object, coff + 18, 0, 2);
    Bytes rom = image;
    put(rom, optional, 0x107, 2);
    Bytes section_past_end = image;
    put(section_past_end, table + 20, image.size() - 8, 4);
    Bytes many_sections = image;
    put(many_sections, coff + 2, 0xFFFF, 2);
    Bytes lfanew_past_end = image;
    put(lfanew_past_end, 0x3C, 0xFFFFFFF0, 4);
    // A signature appended after the sections, as a signing tool lays it out.
    Bytes arm64 = image;
    put(arm64, coff, 0xAA64, 2);
    Bytes pe32_plus = image;
    put(pe32_plus, optional, 0x20B, 2);
    Bytes native_subsystem = image;
    put(native_subsystem, optional + 68, 1, 2);
    Bytes console = image;
    put(console, optional + 68, 3, 2);
    Bytes image_size_short = image;
    put(image_size_short, optional + 56, 0x1000, 4);
    // Headers alone, as a fuzzer made them: no section and an image size of zero.
    Bytes no_sections = image.substr(0, table);
    put(no_sections, coff + 2, 0, 2);
    put(no_sections, optional + 56, 0, 4);
    Bytes signed_image = image + Bytes(64, 's');
    put(signed_image, security, image.size(), 4);
    put(signed_image, security + 4, 64, 4);

    const Case cases[] = {
        {"whole", image, true},
        {"whole with bytes after it", image + Bytes(100, 'x'), true},
        {"signed and whole", signed_image, true},
        {"cut in the DOS header", image.substr(0, 0x30), false},
        {"cut in the PE header", image.substr(0, coff + 10), false},
        {"cut in the optional header", image.substr(0, optional + 50), false},
        {"cut in the section table", image.substr(0, table + 20), false},
        // The first section begins within 0x600 bytes and runs far beyond this.
        {"cut inside a section", image.substr(0, 0x2000), false},
        {"cut one byte before the last section ends", image.substr(0, sections_end - 1), false},
        {"cut inside the certificate table", signed_image.substr(0, image.size() + 32), false},
        {"a DLL", dll, false},
        {"not marked an executable image", object, false},
        {"an optional header of another magic", rom, false},
        {"a console program", console, true},
        {"for ARM64", arm64, false},
        {"a PE32+ (64-bit) image", pe32_plus, false},
        {"for the native subsystem (a driver)", native_subsystem, false},
        {"an image size that does not cover the sections", image_size_short, false},
        {"headers without a section", no_sections, false},
        {"a section pointing past the end", section_past_end, false},
        {"a section table past the end", many_sections, false},
        {"PE header past the end", lfanew_past_end, false},
        {"an error page", Bytes("<html>not found</html>"), false},
        {"empty", Bytes(), false},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0], is_pe_image);
}

TEST(ExecutableImage, PeIsTakenOnlyWhenWholeAndAnExecutable) {
    const Bytes image = made_pe_image();
    ASSERT_TRUE(is_pe_image(image)) << "the fixture itself";
    expect_pe_cases(image);
}

#ifdef _WIN32

TEST(ExecutableImage, RealPeIsTakenOnlyWhenWholeAndAnExecutable) { expect_pe_cases(own_image()); }

#else

TEST(ExecutableImage, ElfIsTakenOnlyWhenWhole) {
    const Bytes image = own_image();
    ASSERT_GT(image.size(), 0x4000u);
    ASSERT_EQ(image[4], 2) << "this test reads the 64-bit header";
    const std::size_t table = get32(image, 32);
    const std::size_t entry_size = static_cast<unsigned char>(image[54]);
    const std::size_t entries = static_cast<unsigned char>(image[56]);
    std::size_t first_load = 0;
    while (first_load < entries && get32(image, table + first_load * entry_size) != 1) ++first_load;
    ASSERT_LT(first_load, entries);
    const std::size_t load = table + first_load * entry_size;

    Bytes bad_class = image;
    bad_class[4] = 3;
    Bytes bad_order = image;
    bad_order[5] = 0;
    Bytes table_past_end = image;
    put(table_past_end, 32, image.size() - 8, 8);
    Bytes small_entries = image;
    put(small_entries, 54, 8, 2);
    Bytes load_past_end = image;
    put(load_past_end, load + 8, image.size() - 1, 8);
    Bytes huge_load = image;
    put(huge_load, load + 32, ~std::uint64_t(0), 8);
    Bytes aarch64 = image;
    put(aarch64, 18, 183, 2);
    Bytes relocatable = image;
    put(relocatable, 16, 1, 2);
    Bytes class32 = image;
    class32[4] = 1;
    // A shared library is ET_DYN like a position-independent program, without an interpreter.
    Bytes shared_library = image;
    put(shared_library, 16, 3, 2);
    for (std::size_t i = 0; i < entries; ++i)
        if (get32(image, table + i * entry_size) == 3)
            put(shared_library, table + i * entry_size, 0, 4);
    Bytes start_outside = image;
    put(start_outside, 24, 0x7FFFFFFFFFF0ull, 8);
    // The identification and the header alone, with no program header at all.
    Bytes header_only = image.substr(0, 80);
    put(header_only, 56, 0, 2);

    const Case cases[] = {
        {"whole", image, true},
        {"whole with bytes after it", image + Bytes(100, 'x'), true},
        {"cut in the identification", image.substr(0, 10), false},
        {"cut in the header", image.substr(0, 40), false},
        {"cut in the program header table", image.substr(0, table + entry_size + 3), false},
        // The first loadable segment starts at 0 and holds far more than this.
        {"cut inside a loadable segment", image.substr(0, 0x800), false},
        {"an invalid class", bad_class, false},
        {"an invalid byte order", bad_order, false},
        {"a program header table past the end", table_past_end, false},
        {"program headers too small", small_entries, false},
        {"a segment starting past the end", load_past_end, false},
        {"a segment whose size wraps around", huge_load, false},
        {"for another machine (AArch64)", aarch64, false},
        {"an object file (ET_REL)", relocatable, false},
        {"of the other class", class32, false},
        {"a shared library", shared_library, false},
        {"an entry point outside every loadable segment", start_outside, false},
        {"a header without program headers", header_only, false},
        {"a PE image", Bytes("MZ") + Bytes(200, '\0'), false},
        {"empty", Bytes(), false},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0], is_elf_image);
}

#endif

}  // namespace
}  // namespace tsj
