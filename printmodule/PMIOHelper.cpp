#include "PMIOHelper.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#if defined(NI_PMIO_FAULT_SEAM)
// Test builds only: lets a test refuse one step ("helper", "buffer", "record", "thread").
bool ni_pmio_fault(const char* step);
#define PMIO_FAULT(step) (ni_pmio_fault(step) || PlatformRefuses())
#else
#define PMIO_FAULT(step) PlatformRefuses()
#endif

// The platform's allocation seam, when the platform is linked in: the writer's memory and its thread count as
// allocations there, so that a sweep over a whole job reaches them. The writer also builds without the platform
// (core tests, benchmarks); the weak reference is then null and nothing is refused.
extern "C" unsigned char NIAllocationRefused(void) __attribute__((weak));

namespace {

constexpr OSStatus kMemFullErr = -108;

bool PlatformRefuses() { return NIAllocationRefused != nullptr && NIAllocationRefused() != 0; }

char* NewBuffer(uint32_t size) {
    if (PMIO_FAULT("buffer")) {
        return nullptr;
    }
    return static_cast<char*>(std::malloc(size));
}

// The writer thread: takes a buffer out of the slot, frees the slot, then writes without holding the lock.
void* ioThread(void* data) {
    ioThreadData* io = static_cast<ioThreadData*>(data);
    for (;;) {
        char* buffer;
        uint32_t count;
        {
            std::unique_lock<std::mutex> lock(io->ioLock);
            while (!io->dataReady && !io->die) {
                io->dataReadyCond.wait(lock);
            }
            // A buffer waiting in the slot is always taken first, so the last one is written before the end.
            if (io->die && !io->dataReady) {
                return nullptr;
            }
            buffer = io->buffer;
            count = io->count;
            io->dataReady = 0;
            io->buffer = nullptr;
            io->count = 0;
            io->writerReady = 1;
        }
        // Woken after the lock is let go: a renderer woken under it would only block on the lock again, and on
        // one core every such wake-up costs two more thread switches.
        io->writerIdleCond.notify_one();
        if (buffer == nullptr && count == 0) {
            continue;
        }
        const OSStatus status = io->writeProc(io->job, buffer, &count, false);
        std::free(buffer);
        if (status != 0) {
            std::lock_guard<std::mutex> lock(io->ioLock);
            io->hadError = 1;
            io->err = status;
        }
    }
}

// Makes the hand-over record and starts the thread; null when either fails.
ioThreadData* ioInit(void* job, PMIOWriteProcPtr writeProc) {
    ioThreadData* io = PMIO_FAULT("record") ? nullptr : new (std::nothrow) ioThreadData;
    if (io == nullptr) {
        return nullptr;
    }
    io->job = job;
    io->writeProc = writeProc;
    io->err = 0;
    io->writerReady = 1;
    try {
        if (PMIO_FAULT("thread")) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        io->thread = std::thread(ioThread, io);
    } catch (const std::system_error&) {
        delete io;
        return nullptr;
    }
    return io;
}

// Hands one buffer over; the buffer belongs to the writer thread from here on, or is dropped after a failure.
OSStatus postWrite(ioThreadData* io, char* buffer, uint32_t count) {
    std::unique_lock<std::mutex> lock(io->ioLock);
    if (io->hadError) {
        const OSStatus err = io->err;
        lock.unlock();
        std::free(buffer);
        return err;
    }
    while (!io->writerReady) {
        io->writerIdleCond.wait(lock);
    }
    io->buffer = buffer;
    io->count = count;
    io->dataReady = 1;
    io->writerReady = 0;
    // The record lives until postKill joins the thread, so the wake-up can follow the unlock (see ioThread).
    lock.unlock();
    io->dataReadyCond.notify_one();
    return 0;
}

// Ends the thread after it wrote what was handed over, and frees the record. Returns the write error stored by
// then (0 when every write succeeded).
OSStatus postKill(ioThreadData* io) {
    {
        std::lock_guard<std::mutex> lock(io->ioLock);
        io->die = 1;
    }
    io->dataReadyCond.notify_one();
    io->thread.join();
    const OSStatus stored = io->hadError ? io->err : 0;
    delete io;
    return stored;
}

// The writer lost bytes: drop what it holds and refuse everything from now on.
OSStatus Lose(PMIOHelperRef h, OSStatus status) {
    h->lostErr = status;
    std::free(h->bufferBase);
    h->bufferBase = nullptr;
    h->bufferPtr = nullptr;
    return status;
}

}  // namespace

PMIOHelperRef PMIOCreateHelper(uint32_t firstBufferSize, uint32_t nextBufferSize, void* job,
                               PMIOWriteProcPtr writeProc) {
    PMIOHelper* h = PMIO_FAULT("helper") ? nullptr : new (std::nothrow) PMIOHelper{};
    if (h == nullptr) {
        return nullptr;
    }
    // A zero size would never hold a byte; one byte is the smallest working buffer.
    h->initialBuffer = firstBufferSize != 0 ? firstBufferSize : 1;
    h->nextBuffer = nextBufferSize != 0 ? nextBufferSize : 1;
    h->job = job;
    h->writeProc = writeProc;
    return h;
}

OSStatus PMIOWrite(PMIOHelperRef h, const void* data, uint32_t size) {
    if (h->lostErr != 0) {
        return h->lostErr;
    }
    const char* src = static_cast<const char*>(data);
    if (h->bufferLength == 0) {
        h->bufferBase = NewBuffer(h->initialBuffer);
        if (h->bufferBase == nullptr) {
            return Lose(h, kMemFullErr);
        }
        h->bufferLength = h->initialBuffer;
        h->bufferPtr = h->bufferBase;
    }

    OSStatus status = 0;
    const uint32_t room = static_cast<uint32_t>(h->bufferBase + h->bufferLength - h->bufferPtr);
    if (size > room) {
        std::memcpy(h->bufferPtr, src, room);
        h->bufferPtr += room;
        src += room;
        size -= room;
        // The write goes on whatever the flush gives; a stored write error only drops the buffers.
        status = PMIOFlush(h);
        if (h->lostErr != 0) {
            return h->lostErr;
        }
    }
    // Compared unsigned: a count of 2 GiB or more must not slip through to the final copy.
    while (size > h->bufferLength) {
        std::memcpy(h->bufferPtr, src, h->bufferLength);
        h->bufferPtr += h->bufferLength;
        src += h->bufferLength;
        size -= h->bufferLength;
        const OSStatus flushed = PMIOFlush(h);
        if (flushed != 0) {
            return flushed;
        }
    }
    if (size != 0) {
        std::memcpy(h->bufferPtr, src, size);
        h->bufferPtr += size;
    }
    return status;
}

OSStatus PMIOFlush(PMIOHelperRef h) {
    if (h->lostErr != 0) {
        return h->lostErr;
    }
    const uint32_t writeSize = static_cast<uint32_t>(h->bufferPtr - h->bufferBase);
    if (writeSize == 0) {
        return 0;
    }
    if (h->io == nullptr) {
        h->io = ioInit(h->job, h->writeProc);
        if (h->io == nullptr) {
            return Lose(h, kMemFullErr);
        }
    }
    const OSStatus status = postWrite(h->io, h->bufferBase, writeSize);
    h->bufferBase = nullptr;
    h->bufferPtr = nullptr;
    if (h->bufferLength == h->initialBuffer) {
        h->bufferLength = h->nextBuffer;
    }
    h->bufferBase = NewBuffer(h->bufferLength);
    if (h->bufferBase == nullptr) {
        return Lose(h, kMemFullErr);
    }
    h->bufferPtr = h->bufferBase;
    return status;
}

OSStatus PMIOFlushWait(PMIOHelperRef h) { return PMIOFlush(h); }

OSStatus PMIODelete(PMIOHelperRef h) {
    if (h == nullptr) {
        return 0;
    }
    OSStatus status = PMIOFlush(h);
    if (h->io != nullptr) {
        // Joined before the status is settled, so that a failure of the job's last buffers is reported.
        const OSStatus stored = postKill(h->io);
        h->io = nullptr;
        if (status == 0) {
            status = stored;
        }
    }
    if (status == 0) {
        status = h->lostErr;
    }
    std::free(h->bufferBase);
    delete h;
    return status;
}

OSStatus PMIOGetStoredError(PMIOHelperRef h) {
    if (h == nullptr) {
        return 0;
    }
    if (h->lostErr != 0) {
        return h->lostErr;
    }
    if (h->io == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(h->io->ioLock);
    return h->io->hadError ? h->io->err : 0;
}
