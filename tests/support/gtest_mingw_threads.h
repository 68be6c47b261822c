// mingw's win32 thread model (the one that keeps the product free of libwinpthread) leaves
// out std::mutex and std::condition_variable, which GoogleTest uses. The Windows test build
// force-includes this header to supply both on top of Windows' own slim locks.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS)
#include <windows.h>

namespace std {

class mutex {
public:
    mutex() { InitializeSRWLock(&lock_); }
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;
    void lock() { AcquireSRWLockExclusive(&lock_); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native_handle() { return &lock_; }

private:
    SRWLOCK lock_;
};

class condition_variable {
public:
    condition_variable() { InitializeConditionVariable(&condition_); }
    condition_variable(const condition_variable&) = delete;
    condition_variable& operator=(const condition_variable&) = delete;
    void notify_one() { WakeConditionVariable(&condition_); }
    void notify_all() { WakeAllConditionVariable(&condition_); }
    void wait(unique_lock<mutex>& held) {
        SleepConditionVariableSRW(&condition_, held.mutex()->native_handle(), INFINITE, 0);
    }
    template <class Predicate>
    void wait(unique_lock<mutex>& held, Predicate ready) {
        while (!ready()) wait(held);
    }

private:
    CONDITION_VARIABLE condition_;
};

}  // namespace std
#endif
