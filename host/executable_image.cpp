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

bool is_pe_image(const Bytes& data) {
    // Field offsets and sizes of the PE/COFF format.
    constexpr std::uint64_t kLfanewAt = 0x3C, kCoffSize = 20, kSectionEntrySize = 40;
    constexpr std::uint64_t kExecutableImage = 0x0002, kDll = 0x2000;
    constexpr std::uint64_t kPe32 = 0x10B, kPe32Plus = 0x20B;
    constexpr std::uint64_t kSecurityDirectory = 4;

    const Reader in(data, false);
    if (!in.holds(0, kLfanewAt + 4) || data[0] != 'M' || data[1] != 'Z') return false;
    const std::uint64_t pe_at = in.get(kLfanewAt, 4);
    if (!in.holds(pe_at, 4 + kCoffSize) || data.compare(std::size_t(pe_at), 4, Bytes("PE\0\0", 4)) != 0)
        return false;

    const std::uint64_t coff = pe_at + 4;
    const std::uint64_t sections = in.get(coff + 2, 2);
    const std::uint64_t optional_size = in.get(coff + 16, 2);
    const std::uint64_t characteristics = in.get(coff + 18, 2);
    if (!(characteristics & kExecutableImage) || (characteristics & kDll)) return false;

    const std::uint64_t optional = coff + kCoffSize;
    if (optional_size < 2 || !in.holds(optional, optional_size)) return false;
    const std::uint64_t magic = in.get(optional, 2);
    // The fixed part ends where the data directories begin; their count sits just before.
    std::uint64_t directories_at;
    if (magic == kPe32)
        directories_at = 96;
    else if (magic == kPe32Plus)
        directories_at = 112;
    else
        return false;
    if (optional_size < directories_at) return false;

    const std::uint64_t table = optional + optional_size;
    if (!in.holds(table, sections * kSectionEntrySize)) return false;
    for (std::uint64_t i = 0; i < sections; ++i) {
        const std::uint64_t entry = table + i * kSectionEntrySize;
        const std::uint64_t raw_size = in.get(entry + 16, 4), raw_at = in.get(entry + 20, 4);
        // Uninitialised data has no bytes in the file, whatever its pointer says.
        if (raw_size != 0 && !in.holds(raw_at, raw_size)) return false;
    }

    // The certificate table is the one directory whose address is a file offset, and it lies
    // after the sections, so a signed build cut inside it has every section whole.
    const std::uint64_t directory_count = in.get(optional + directories_at - 4, 4);
    const std::uint64_t security = optional + directories_at + kSecurityDirectory * 8;
    if (directory_count > kSecurityDirectory && security + 8 <= table) {
        const std::uint64_t cert_at = in.get(security, 4), cert_size = in.get(security + 4, 4);
        if (cert_size != 0 && !in.holds(cert_at, cert_size)) return false;
    }
    return true;
}

bool is_elf_image(const Bytes& data) {
    constexpr std::uint64_t kIdentSize = 16, kClass32 = 1, kClass64 = 2;
    constexpr std::uint64_t kLittleEndian = 1, kBigEndian = 2, kLoad = 1;

    if (data.size() < kIdentSize || data.compare(0, 4, "\x7f" "ELF") != 0) return false;
    const auto elf_class = static_cast<unsigned char>(data[4]);
    const auto order = static_cast<unsigned char>(data[5]);
    if ((elf_class != kClass32 && elf_class != kClass64) ||
        (order != kLittleEndian && order != kBigEndian))
        return false;

    const bool wide = elf_class == kClass64;
    const Reader in(data, order == kBigEndian);
    const unsigned word = wide ? 8 : 4;
    const std::uint64_t header_size = wide ? 64 : 52, entry_min = wide ? 56 : 32;
    if (!in.holds(0, header_size)) return false;

    const std::uint64_t table = in.get(wide ? 32 : 28, word);
    const std::uint64_t entry_size = in.get(wide ? 54 : 42, 2);
    const std::uint64_t entries = in.get(wide ? 56 : 44, 2);
    if (entries == 0) return true;
    if (entry_size < entry_min || !in.holds(table, entries * entry_size)) return false;

    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t entry = table + i * entry_size;
        if (in.get(entry, 4) != kLoad) continue;
        const std::uint64_t offset = in.get(entry + (wide ? 8 : 4), word);
        const std::uint64_t file_size = in.get(entry + (wide ? 32 : 16), word);
        if (!in.holds(offset, file_size)) return false;
    }
    return true;
}

}  // namespace tsj
