// The one holder of every handle and descriptor the hosts open: a kernel handle, an Internet
// handle, a CryptoAPI object, a file descriptor, a directory stream. Platform-neutral, so that
// both hosts include it; each kind of handle brings its traits:
//
//     struct Traits {
//         using Value = ...;             // the raw handle
//         static Value invalid();        // what an empty holder keeps
//         static bool valid(Value);      // false for every value that names nothing
//         static bool close(Value);      // closes a valid value; true when that succeeded
//     };
//
// Every method is trivial and inline: the Windows updater instantiates this for six kinds of
// handle within a size bound, and a holder must cost no more than the hand-written close it
// replaces.
#pragma once

namespace tsj {

template <typename Traits>
class ScopedHandle {
public:
    using Value = typename Traits::Value;

    ScopedHandle() : value_(Traits::invalid()) {}
    explicit ScopedHandle(Value value) : value_(value) {}
    ~ScopedHandle() {
        if (Traits::valid(value_)) Traits::close(value_);
    }
    ScopedHandle(ScopedHandle&& other) noexcept : value_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        // Taken first, so that assigning a holder to itself keeps its handle open.
        reset(other.release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    explicit operator bool() const { return Traits::valid(value_); }
    Value get() const { return value_; }

    // Gives the handle up without closing it.
    Value release() {
        const Value value = value_;
        value_ = Traits::invalid();
        return value;
    }
    // Closes what is held, if anything, and holds value instead.
    void reset(Value value = Traits::invalid()) {
        const Value old = value_;
        value_ = value;
        if (Traits::valid(old)) Traits::close(old);
    }
    // Closes now, for the callers that report whether closing succeeded (a file's last
    // write may fail only there); false too when nothing was held.
    bool close() {
        const Value value = release();
        return Traits::valid(value) && Traits::close(value);
    }

private:
    Value value_;
};

}  // namespace tsj
