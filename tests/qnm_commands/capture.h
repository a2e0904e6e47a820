// Captures what the core writes through pswrite/psflush: a real device writer whose write procedure keeps the
// bytes of every buffer it is handed.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "PMIOHelper.h"
#include "pdev.h"

namespace qnmtest {

class CoreCapture {
public:
    explicit CoreCapture(_DEVDATA* pdev) : pdev_(pdev) { Open(); }
    ~CoreCapture() {
        if (h_) PMIODelete(h_);
        pdev_->ioh = nullptr;
    }
    CoreCapture(const CoreCapture&) = delete;
    CoreCapture& operator=(const CoreCapture&) = delete;

    // Everything written since the last Take; the writer is closed (its last buffer written) and opened afresh.
    std::vector<uint8_t> Take() {
        PMIODelete(h_);
        h_ = nullptr;
        std::vector<uint8_t> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& c : chunks_) all.insert(all.end(), c.begin(), c.end());
            lastChunks_ = std::move(chunks_);
            chunks_.clear();
        }
        Open();
        return all;
    }
    // The buffers the writer handed over before the last Take (a flush ends a buffer).
    const std::vector<std::vector<uint8_t>>& Chunks() const { return lastChunks_; }

private:
    void Open() {
        h_ = PMIOCreateHelper(kIOFirstBufferSize, kIOBufferSize, this, &WriteProc);
        pdev_->ioh = h_;
    }
    static OSStatus WriteProc(void* job, char* buffer, uint32_t* count, Boolean) {
        auto* self = static_cast<CoreCapture*>(job);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->chunks_.emplace_back(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + *count);
        return 0;
    }

    _DEVDATA* pdev_;
    PMIOHelperRef h_ = nullptr;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> chunks_;
    std::vector<std::vector<uint8_t>> lastChunks_;
};

}  // namespace qnmtest
