#include "host/executable_image.h"

#include <cstdint>

namespace tsj {

namespace {

// Reads little- or big-endian integers at an offset already checked to lie inside the data.
class Reader {
public:
    Reader(const Bytes& data, bool big_endian) : data_(data), big_(big_endian) {}

    std::uint64_t size() const { return data_.size(); }
    // True when count bytes from at lie inside the data; 64-bit sums of 32-bit fields cannot
    // wrap.
    bool holds(std::uint64_t at, std::uint64_t count) const {
        return at <= size() && count <= size() - at;
    }

    std::uint64_t get(std::uint64_t at, unsigned width) const {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = 8 * (big_ ? width - 1 - i : i);
            value |= std::uint64_t(static_cast<unsigned char>(data_[std::size_t(at + i)])) << shift;
        }
        return value;
    }

private:
    const Bytes& data_;
    bool big_;
};

}  // namespace

namespace {

// Sizes and offsets of a PE image fit 32 bits: size_t arithmetic, with every sum checked by
// subtraction, so that a 32-bit build (the updater itself) needs no 64-bit code for it.
bool within(std::size_t size, std::size_t at, std::size_t count) {
    return at <= size && count <= size - at;
}

std::size_t little(const Bytes& data, std::size_t at, unsigned width) {
    std::size_t value = 0;
    while (width--) value = value << 8 | static_cast<unsigned char>(data[at + width]);
    return value;
}

}  // namespace

bool is_pe_image(const Bytes& data) {
    // Field offsets and sizes of the PE/COFF format.
    constexpr std::size_t kLfanewAt = 0x3C, kCoffSize = 20, kSectionEntrySize = 40;
    constexpr std::size_t kExecutableImage = 0x0002, kDll = 0x2000, kI386 = 0x14C, kPe32 = 0x10B;
    constexpr std::size_t kSecurityDirectory = 4, kDirectoriesAt = 96;
    constexpr std::size_t kSizeOfImageAt = 56, kSubsystemAt = 68, kGui = 2, kConsole = 3;

    const std::size_t size = data.size();
    if (!within(size, 0, kLfanewAt + 4) || data[0] != 'M' || data[1] != 'Z') return false;
    const std::size_t pe_at = little(data, kLfanewAt, 4);
    if (!within(size, pe_at, 4 + kCoffSize) || data.compare(pe_at, 4, Bytes("PE\0\0", 4)) != 0)
        return false;

    const std::size_t coff = pe_at + 4;
    const std::size_t sections = little(data, coff + 2, 2);
    const std::size_t optional_size = little(data, coff + 16, 2);
    const std::size_t characteristics = little(data, coff + 18, 2);
    // The updater runs as an i386 program: an image for another machine (ARM64, x64) would
    // not start in the target's place, however whole it is.
    if (little(data, coff, 2) != kI386 || !(characteristics & kExecutableImage) ||
        (characteristics & kDll) || sections == 0)
        return false;

    const std::size_t optional = coff + kCoffSize;
    if (optional_size < kDirectoriesAt || !within(size, optional, optional_size) ||
        little(data, optional, 2) != kPe32)
        return false;
    // A driver (native subsystem) or an EFI image is no program a user starts.
    const std::size_t subsystem = little(data, optional + kSubsystemAt, 2);
    if (subsystem != kGui && subsystem != kConsole) return false;

    const std::size_t table = optional + optional_size;
    if (!within(size, table, sections * kSectionEntrySize)) return false;
    const std::size_t image_size = little(data, optional + kSizeOfImageAt, 4);
    for (std::size_t entry = table; entry < table + sections * kSectionEntrySize;
         entry += kSectionEntrySize) {
        const std::size_t virtual_size = little(data, entry + 8, 4),
                          virtual_at = little(data, entry + 12, 4);
        const std::size_t raw_size = little(data, entry + 16, 4),
                          raw_at = little(data, entry + 20, 4);
        // Uninitialised data has no bytes in the file, whatever its pointer says. The loader
        // maps every section inside the image's size.
        if ((raw_size != 0 && !within(size, raw_at, raw_size)) ||
            !within(image_size, virtual_at, virtual_size))
            return false;
    }

    // The certificate table is the one directory whose address is a file offset, and it lies
    // after the sections, so a signed build cut inside it has every section whole.
    const std::size_t directory_count = little(data, optional + kDirectoriesAt - 4, 4);
    const std::size_t security = optional + kDirectoriesAt + kSecurityDirectory * 8;
    if (directory_count > kSecurityDirectory && security + 8 <= table) {
        const std::size_t cert_at = little(data, security, 4),
                          cert_size = little(data, security + 4, 4);
        if (cert_size != 0 && !within(size, cert_at, cert_size)) return false;
    }
    return true;
}

namespace {

// The class, byte order and machine of the updater itself: a build is taken only for it.
#if defined(__x86_64__)
constexpr unsigned kOwnClass = 2, kOwnMachine = 62;
#elif defined(__i386__)
constexpr unsigned kOwnClass = 1, kOwnMachine = 3;
#elif defined(__aarch64__)
constexpr unsigned kOwnClass = 2, kOwnMachine = 183;
#elif defined(__arm__)
constexpr unsigned kOwnClass = 1, kOwnMachine = 40;
#else
#error "the ELF machine of this platform is not known here"
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned kOwnOrder = 2;
#else
constexpr unsigned kOwnOrder = 1;
#endif

}  // namespace

bool is_elf_image(const Bytes& data) {
    constexpr std::uint64_t kIdentSize = 16, kExecutable = 2, kShared = 3, kLoad = 1,
                            kInterpreter = 3;

    if (data.size() < kIdentSize || data.compare(0, 4,
                                                 "\x7f"
                                                 "ELF") != 0)
        return false;
    if (static_cast<unsigned char>(data[4]) != kOwnClass ||
        static_cast<unsigned char>(data[5]) != kOwnOrder)
        return false;

    const bool wide = kOwnClass == 2;
    const Reader in(data, kOwnOrder == 2);
    const unsigned word = wide ? 8 : 4;
    const std::uint64_t header_size = wide ? 64 : 52, entry_min = wide ? 56 : 32;
    if (!in.holds(0, header_size)) return false;
    const std::uint64_t type = in.get(16, 2);
    if ((type != kExecutable && type != kShared) || in.get(18, 2) != kOwnMachine) return false;

    const std::uint64_t start = in.get(24, word);
    const std::uint64_t table = in.get(wide ? 32 : 28, word);
    const std::uint64_t entry_size = in.get(wide ? 54 : 42, 2);
    const std::uint64_t entries = in.get(wide ? 56 : 44, 2);
    if (entries == 0 || entry_size < entry_min || !in.holds(table, entries * entry_size))
        return false;

    bool interpreter = false, start_loaded = false;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t entry = table + i * entry_size;
        const std::uint64_t segment = in.get(entry, 4);
        if (segment == kInterpreter) interpreter = true;
        if (segment != kLoad) continue;
        const std::uint64_t offset = in.get(entry + (wide ? 8 : 4), word);
        const std::uint64_t address = in.get(entry + (wide ? 16 : 8), word);
        const std::uint64_t file_size = in.get(entry + (wide ? 32 : 16), word);
        const std::uint64_t memory_size = in.get(entry + (wide ? 40 : 20), word);
        if (!in.holds(offset, file_size)) return false;
        if (start >= address && start - address < memory_size) start_loaded = true;
    }
    // A shared library is ET_DYN too; a program of that type (PIE) names its interpreter.
    return start_loaded && (type == kExecutable || interpreter);
}

}  // namespace tsj
