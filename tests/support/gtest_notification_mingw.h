// Force-included into GoogleTest's Windows build and the programs that use it. mingw's win32
// thread model has no std::mutex or std::condition_variable, on which GoogleTest builds its
// Notification; this one waits by spinning, which is enough for the one use GoogleTest makes
// of it (letting a thread it starts begin).
#pragma once
#ifdef __cplusplus
#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    void Notify() { notified_.store(true); }
    void WaitForNotification() {
        while (!notified_.load()) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing
#endif
