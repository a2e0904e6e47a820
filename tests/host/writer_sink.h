// A write procedure for writer tests: records every call's bytes, can fail chosen calls and can hold the writer
// thread inside a call until the test lets it go.
#pragma once

#include "PMIOHelper.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace hosttest {

class WriteSink {
public:
    // Calls (counted from 0) that return failStatus instead of recording.
    void FailCalls(std::set<int> calls, OSStatus status) {
        std::lock_guard<std::mutex> lock(mutex_);
        failCalls_ = std::move(calls);
        failStatus_ = status;
    }

    // While held, a call waits inside the write procedure (after counting itself as entered).
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        cond_.notify_all();
    }
    // Waits until n calls have entered the write procedure.
    void AwaitEntered(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [&] { return entered_ >= n; });
    }

    std::vector<std::vector<uint8_t>> Chunks() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return chunks_;
    }
    std::vector<uint8_t> Stream() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint8_t> all;
        for (const auto& c : chunks_) all.insert(all.end(), c.begin(), c.end());
        return all;
    }
    int Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }
    bool SawEndOfJobFlag() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sawEoj_;
    }

    static OSStatus WriteProc(void* job, char* buffer, uint32_t* count, Boolean eoj) {
        return static_cast<WriteSink*>(job)->Write(buffer, *count, eoj);
    }

private:
    OSStatus Write(const char* buffer, uint32_t count, Boolean eoj) {
        std::unique_lock<std::mutex> lock(mutex_);
        const int call = entered_++;
        sawEoj_ = sawEoj_ || eoj != 0;
        cond_.notify_all();
        cond_.wait(lock, [&] { return !held_; });
        if (failCalls_.count(call) != 0) {
            return failStatus_;
        }
        chunks_.emplace_back(reinterpret_cast<const uint8_t*>(buffer), reinterpret_cast<const uint8_t*>(buffer) + count);
        return 0;
    }

    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::vector<uint8_t>> chunks_;
    std::set<int> failCalls_;
    OSStatus failStatus_ = 0;
    int entered_ = 0;
    bool held_ = false;
    bool sawEoj_ = false;
};

}  // namespace hosttest
