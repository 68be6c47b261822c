#include "host/executable_image.h"

#include <cstdint>

namespace tsj {

namespace {

std::uint32_t read_le32(const Bytes& data, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(data[at])) |
           std::uint32_t(static_cast<unsigned char>(data[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(data[at + 2])) << 16 |
           std::uint32_t(static_cast<unsigned char>(data[at + 3])) << 24;
}

}  // namespace

bool is_pe_image(const Bytes& data) {
    constexpr std::size_t kLfanewAt = 0x3C, kCoffHeaderSize = 20;
    if (data.size() < kLfanewAt + 4 || data[0] != 'M' || data[1] != 'Z') return false;
    const std::uint64_t pe_at = read_le32(data, kLfanewAt);
    if (pe_at + 4 + kCoffHeaderSize > data.size()) return false;
    return data.compare(std::size_t(pe_at), 4, Bytes("PE\0\0", 4)) == 0;
}

bool is_elf_image(const Bytes& data) {
    // The smallest ELF header is the 32-bit one: 52 bytes.
    constexpr std::size_t kElf32HeaderSize = 52;
    return data.size() >= kElf32HeaderSize && data.compare(0, 4, "\x7f" "ELF") == 0;
}

}  // namespace tsj
