// The clock that USB waits and time limits are measured with: monotonic, so that setting the wall clock neither
// ends a wait early nor stretches it. The backend in use supplies it (a scripted device supplies a clock of its own
// that moves only when its script says so).
#pragma once

#include <chrono>
#include <cstdint>

namespace nvusb {

using Millis = std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    // Time since an arbitrary fixed start.
    virtual Millis now() const = 0;
};

class MonotonicClock final : public Clock {
public:
    Millis now() const override {
        return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
    }
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Millis start = Millis{0}) : now_(start) {}
    Millis now() const override { return now_; }
    void set(Millis t) { now_ = t; }
    void advance(Millis d) { now_ += d; }

private:
    Millis now_;
};

}  // namespace nvusb
