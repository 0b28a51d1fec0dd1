// GoogleTest's Notification needs std::mutex, which MinGW's win32 thread
// model lacks. Our tests start no threads; this stand-in is enough for the
// one place GoogleTest itself uses it.
#pragma once
#ifdef __cplusplus
namespace testing {
namespace internal {
class Notification {
public:
    Notification() : notified_(false) {}
    void Notify() { notified_ = true; }
    void WaitForNotification() {
        while (!notified_) {}
    }

private:
    volatile bool notified_;
};
} // namespace internal
} // namespace testing
#endif
