// Controls of the platform stand-in for tests and tools: allocation failures, system version and region, bundle
// search path, plug-in instance counts, and an in-memory I/O module with a capture of every byte written.
#pragma once

#include "CoreFoundation.h"
#include "PrintSystem.h"
#include "Toolbox.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Allocation failures ------------------------------------------------------------------------------------------
// Counted allocations: every CF object made by a Create/Copy call (constant strings and constant UUIDs excepted),
// every NewPtr/NewPtrClear/NewHandle/NewHandleClear/TempNewHandle, every resource handle GetResource makes, every
// ticket or template call that stores something (one each), and every NIAllocationRefused call (below).
// Counting starts again at 0 on each of these calls. n <= 0 turns failures off.
void NIFailNthAllocation(long n);          // only the nth counted allocation from now fails
void NIFailAllocationsFrom(long n);        // the nth and every later one fail
void NIResetAllocationSeam(void);          // no failures, count 0
long NIAllocationCount(void);              // counted allocations since the last reset
// For code that allocates outside the stand-in (the module's device writer and engine objects, its writer thread):
// counts one allocation and says whether it is to fail. Code that must also build without the platform declares
// it weak and skips the call when it is absent.
Boolean NIAllocationRefused(void);

// ---- System settings ----------------------------------------------------------------------------------------------
// Gestalt(gestaltSystemVersion): the version (default 0x1039); readable false makes it fail.
void NISetSystemVersion(SInt32 version, Boolean readable);
// GetScriptManagerVariable(smRegionCode) (default 0).
void NISetRegionCode(SInt32 region);

// ---- Bundles and plug-ins -----------------------------------------------------------------------------------------
// Colon-separated folders searched by CFBundleGetBundleWithIdentifier; NULL falls back to $NI_BUNDLE_PATH.
void NISetBundleSearchPath(const char* folders);
// Instances registered for a factory (CFPlugInAddInstanceForFactory minus removals).
CFIndex NIPlugInInstanceCount(CFUUIDRef factoryID);
// Why the last bundle load or function lookup failed ("" when it did not).
const char* NILastLoadError(void);

#ifdef __cplusplus
}

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ni {

struct IOStandInAccess;

// An in-memory I/O module. Its procedures take the stand-in itself as the job context.
//   ni::IOStandIn io;  io.setDeviceID("MFG:Norvane;MDL:TXM-610C;");
//   PMIOProcs procs = io.procs();  ... module calls procs.PMIOWriteProc(io.jobContext(), ...) ...
//   EXPECT_EQ(io.captured(), expectedBytes);
// Thread-safe: the write procedure may run on a writer thread.
class IOStandIn {
public:
    IOStandIn();
    ~IOStandIn();
    IOStandIn(const IOStandIn&) = delete;
    IOStandIn& operator=(const IOStandIn&) = delete;

    PMIOProcs procs() const;
    PMJobContext jobContext() { return this; }

    // The "USBIOMGetDeviceID" attribute (a CFString); until set, that attribute fails with paramErr.
    void setDeviceID(std::string_view utf8);
    // Connection type and address reported by the connection-info procedure (default "USB", "").
    void setConnection(std::string_view type, std::string_view address);

    // Failures: 0 turns one off.
    void failOpen(OSStatus status);
    void failClose(OSStatus status);
    void failDeviceID(OSStatus status);
    // The write that reaches byte `offset` of the stream (counted from the first byte ever written) stores the bytes
    // before it, reports them as written and returns `status`; every later write fails with it too, storing nothing.
    void failWriteAt(std::uint64_t offset, OSStatus status);
    // Called on the writing thread before each write procedure call does anything (e.g. to slow or block it).
    void setWriteHook(std::function<void(std::size_t callIndex, std::span<const std::uint8_t> bytes)> hook);

    std::vector<std::uint8_t> captured() const;   // every byte accepted so far
    std::vector<std::size_t> writeSizes() const;  // the byte count of every write call, in order
    int openCount() const;
    int closeCount() const;
    bool isOpen() const;                           // opens minus closes > 0
    int writesWhileClosed() const;                 // write calls made while not open
    int attributeQueries() const;
    void clearCapture();

    struct State;  // internal

private:
    friend struct IOStandInAccess;
    std::unique_ptr<State> state_;
};

}  // namespace ni
#endif
