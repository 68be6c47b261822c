// The body of an HTTP response as it arrives, for both hosts' fetches.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "host/host.h"

namespace tsj {

// The growing body, built without exceptions (the Windows product has none): every
// allocation is a nothrow one, and one that fails ends the fetch as incomplete instead of
// the process.
// The body is one buffer from the start, filled in place and handed over as it is, so no
// byte is ever copied a second time and the peak memory is the body itself. An announced
// length is allocated once. Without one the room for the largest body allowed is reserved
// once: the system backs only the pages that the body reaches, so a small body costs
// little, and a growing one is never moved.
class BodyBuffer {
public:
    // In the 32-bit Windows build a std::string holds at most 1 GiB - 1 bytes, so that is the
    // largest body a fetch returns there, whatever the address space would allow.
    // read_in_place: the client reads into direct_target(), so the body is sized (and zeroed)
    // at once; a client that hands over its own buffer only needs the room reserved.
    bool expect(std::uint64_t length, bool read_in_place) {
        if (!fits(length)) return false;
        if (read_in_place)
            whole_.resize(static_cast<std::size_t>(length));
        else
            whole_.reserve(static_cast<std::size_t>(length));
        in_place_ = read_in_place;
        return true;
    }

    // A body of unknown length, up to limit bytes. Where the address space has no room that
    // large in one piece (a 32-bit process late in its life), a smaller room is taken: a body
    // that outgrows it fails as one that memory cannot hold.
    bool gather(std::uint64_t limit) {
        std::uint64_t room = limit;
        while (!fits(room)) {
            if (room <= kSmallestRoom) return false;
            room /= 2;
        }
        whole_.reserve(static_cast<std::size_t>(room));
        return true;
    }

    // Where a read of chunk bytes may go straight into the body, or null.
    char* direct_target(std::size_t chunk) {
        return in_place_ && whole_.size() - filled_ >= chunk ? &whole_[filled_] : nullptr;
    }
    void filled_directly(std::size_t count) { filled_ += count; }

    // False when the bytes do not fit the room taken.
    bool append(const char* data, std::size_t count) {
        if (in_place_) {
            if (count > whole_.size() - filled_) return false;
            std::memcpy(&whole_[filled_], data, count);
        } else {
            // Growing past the room would make the string reallocate with a throwing
            // allocation and copy the whole body.
            if (count > whole_.capacity() - whole_.size()) return false;
            whole_.append(data, count);
        }
        filled_ += count;
        return true;
    }

    std::uint64_t size() const { return filled_; }

    // Leaves the buffer empty, so that a second take (a failed fetch's leftovers after an
    // empty body) gives no bytes.
    Bytes take() {
        if (in_place_) whole_.resize(filled_);
        filled_ = 0;
        Bytes taken;
        taken.swap(whole_);
        return taken;
    }

private:
    static constexpr std::uint64_t kSmallestRoom = 1 << 20;

    static bool fits(std::uint64_t length) {
        if (length > Bytes().max_size()) return false;
        void* probe = ::operator new(static_cast<std::size_t>(length) + 1, std::nothrow);
        ::operator delete(probe);
        return probe != nullptr;
    }

    Bytes whole_;
    bool in_place_ = false;
    std::size_t filled_ = 0;
};

}  // namespace tsj
