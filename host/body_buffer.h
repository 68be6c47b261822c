// The body of an HTTP response as it arrives, for both hosts' fetches.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "host/host.h"

namespace tsj {

// The growing body, built without exceptions (the Windows product has none): every
// allocation is a nothrow one, and one that fails ends the fetch as incomplete instead of
// the process.
// An announced length is allocated once and whole chunks are read straight into it, so the
// bytes are neither copied nor moved as it fills. Without one the bytes collect in blocks, so
// nothing already received is copied again as the body grows, and are joined once at the end:
// the peak is about twice the body, where doubling one buffer would reach three times.
class BodyBuffer {
public:
    // In the 32-bit Windows build a std::string holds at most 1 GiB - 1 bytes, so that is the
    // largest body a fetch returns there, whatever the address space would allow.
    // read_in_place: the client reads into direct_target(), so the body is sized (and zeroed)
    // at once; a client that hands over its own buffer only needs the room reserved.
    bool expect(std::uint64_t length, bool read_in_place) {
        if (length > Bytes().max_size() || !can_allocate(static_cast<std::size_t>(length) + 1)) return false;
        if (read_in_place)
            whole_.resize(static_cast<std::size_t>(length));
        else
            whole_.reserve(static_cast<std::size_t>(length));
        reserved_ = true;
        in_place_ = read_in_place;
        return true;
    }

    // Where a read of chunk bytes may go straight into the body, or null.
    char* direct_target(std::size_t chunk) {
        return in_place_ && whole_.size() - filled_ >= chunk ? &whole_[filled_] : nullptr;
    }
    void filled_directly(std::size_t count) { filled_ += count; }

    bool append(const char* data, std::size_t count) {
        if (in_place_) {
            if (count > whole_.size() - filled_) return false;
            std::memcpy(&whole_[filled_], data, count);
            filled_ += count;
            return true;
        }
        if (reserved_) {
            // More than was announced would make the string grow with a throwing allocation.
            if (count > whole_.capacity() - whole_.size()) return false;
            whole_.append(data, count);
            filled_ += count;
            return true;
        }
        while (count > 0) {
            if (blocks_.empty() || last_used_ == kBlockSize) {
                if (blocks_.size() == blocks_.capacity() && !can_allocate((blocks_.size() * 2 + 16) * sizeof(char*)))
                    return false;
                std::unique_ptr<char[]> block(new (std::nothrow) char[kBlockSize]);
                if (!block) return false;
                blocks_.push_back(std::move(block));
                last_used_ = 0;
            }
            const std::size_t take = count < kBlockSize - last_used_ ? count : kBlockSize - last_used_;
            std::memcpy(blocks_.back().get() + last_used_, data, take);
            last_used_ += take;
            size_ += take;
            data += take;
            count -= take;
        }
        return true;
    }

    std::uint64_t size() const { return reserved_ ? filled_ : size_; }

    // The body as one buffer; empty when it cannot be joined.
    Bytes take() {
        if (reserved_) {
            if (in_place_) whole_.resize(filled_);
            return std::move(whole_);
        }
        Bytes joined;
        if (!can_allocate(size_ + 1)) return Bytes();
        joined.reserve(size_);
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            joined.append(blocks_[i].get(), i + 1 == blocks_.size() ? last_used_ : kBlockSize);
            blocks_[i].reset();
        }
        return joined;
    }

private:
    static constexpr std::size_t kBlockSize = 1 << 20;

    static bool can_allocate(std::size_t bytes) {
        void* probe = ::operator new(bytes, std::nothrow);
        ::operator delete(probe);
        return probe != nullptr;
    }

    Bytes whole_;
    bool reserved_ = false, in_place_ = false;
    std::size_t filled_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t last_used_ = 0, size_ = 0;
};

}  // namespace tsj
