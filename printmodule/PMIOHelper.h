// The job's buffered device writer.
//
// Every byte a job sends to the machine passes through one writer: the host's own commands and fax data, and the
// rendering core's output (through pswrite/psflush). Bytes collect in a buffer; each full buffer is handed to a
// writer thread that calls the print system's I/O write procedure, so rendering goes on while the previous buffer is
// on its way to the machine. One hand-over slot sits between the job's thread and the writer thread.
//
// All operations but the thread body run on the job's thread. None of them raises: they return an OSStatus
// (0, -108 when the writer could not get memory or start its thread, or the stored write error).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#if __has_include(<platform/PrintSystem.h>)
#include <platform/PrintSystem.h>
#else
// Core code and its tests may reach the writer without the platform library: the print system's declarations of
// the two types the writer needs, identical to the platform's.
typedef int32_t OSStatus;
typedef unsigned char Boolean;
typedef OSStatus (*PMIOWriteProcPtr)(void* jobContext, char* buffer, uint32_t* size, Boolean eoj);
#endif

// Sizes the engine uses: the first buffer is smaller so that the machine gets its first bytes early.
enum : uint32_t { kIOFirstBufferSize = 16384, kIOBufferSize = 32768 };

// Hand-over record shared by the job's thread and the writer thread.
struct ioThreadData {
    std::mutex ioLock;                     // guards everything below but job, writeProc and thread
    std::condition_variable dataReadyCond;  // a buffer is in the slot, or the thread is told to end
    std::condition_variable writerIdleCond;  // the writer took the buffer out of the slot
    int32_t dataReady = 0;                  // 1 while a buffer waits in the slot
    int32_t writerReady = 1;                // 1 while the slot is free
    int32_t die = 0;                        // 1 once the thread is told to end
    int32_t hadError = 0;                   // 1 once a write failed; never cleared
    OSStatus err = 0;                       // status of the last failed write
    char* buffer = nullptr;                 // the slot
    uint32_t count = 0;                     // bytes in the slot's buffer
    void* job = nullptr;                    // written before the thread starts, then constant
    PMIOWriteProcPtr writeProc = nullptr;   // written before the thread starts, then constant
    std::thread thread;                     // joined when the writer is deleted
};

struct PMIOHelper {
    char* bufferBase;          // buffer being filled; null until the first write
    char* bufferPtr;           // next free byte of it
    uint32_t bufferLength;     // size of the buffer being filled; 0 until the first write
    uint32_t initialBuffer;    // size of the first buffer
    uint32_t nextBuffer;       // size of every later buffer
    void* job;                 // first argument of the write procedure
    PMIOWriteProcPtr writeProc;
    ioThreadData* io;          // writer thread; null until the first flush with bytes
    // The writer itself lost bytes (no memory for a buffer, or its thread could not start): from then on every
    // write and flush returns this status and nothing more reaches the machine.
    OSStatus lostErr;
    // AppleTalk builds: the job record's printer name, which the host's own command writes hand to the writer (the
    // first write of a job opens the connection to it); null in the USB builds.
    const char* printerName;
};
typedef PMIOHelper* PMIOHelperRef;

// A cleared writer holding the four values; no buffer and no thread yet. Null when it cannot be allocated (the
// engine raises -108 then).
PMIOHelperRef PMIOCreateHelper(uint32_t firstBufferSize, uint32_t nextBufferSize, void* job,
                               PMIOWriteProcPtr writeProc);

// Appends size bytes; full buffers are handed over. Returns 0 or the status of a flush the write triggered.
OSStatus PMIOWrite(PMIOHelperRef h, const void* data, uint32_t size);

// Hands the bytes collected so far to the writer thread (starting it on the first call that has bytes) and starts
// a fresh buffer. Returns 0, or the stored write error (the buffer is then dropped).
OSStatus PMIOFlush(PMIOHelperRef h);

// The same operation as PMIOFlush; it does not wait for the writer.
OSStatus PMIOFlushWait(PMIOHelperRef h);

// Hands over what is left, lets the writer thread write everything handed over and end, and frees the writer.
// Returns the flush's status or, when that was 0, the write error stored by the end (so a failure of the job's
// last buffers is reported).
OSStatus PMIODelete(PMIOHelperRef h);

// The writer's sticky error as far as known now: 0 while every write so far succeeded. Does not wait.
OSStatus PMIOGetStoredError(PMIOHelperRef h);
