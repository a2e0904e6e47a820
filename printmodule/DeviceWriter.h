// The job writer's operations in this module's transport. The USB builds hand each full buffer to the writer
// thread, which passes it to the print system's I/O module; the AppleTalk builds write it on the job's thread over
// their own printer-access connection, which the job's first write opens to the printer it names.
//
// Every write of the host side and of the core goes through these, so a module build takes one transport whole.
#pragma once

#include <cstdint>

#include "PMIOHelper.h"

#if defined(NI_TRANSPORT_APPLETALK)
#include "ATPrint.h"
#endif

// Appends count bytes. printerName is where the job's first write connects to (AppleTalk builds; ignored by USB).
inline OSStatus nvWriterWrite(PMIOHelperRef h, const void* bytes, uint32_t count, const char* printerName) {
#if defined(NI_TRANSPORT_APPLETALK)
    return PMIOWriteAT(h, bytes, static_cast<long>(count), printerName);
#else
    (void)printerName;
    return PMIOWrite(h, bytes, count);
#endif
}

inline OSStatus nvWriterFlush(PMIOHelperRef h) {
#if defined(NI_TRANSPORT_APPLETALK)
    return PMIOFlushAT(h);
#else
    return PMIOFlush(h);
#endif
}

// The flush at the end of each page.
inline OSStatus nvWriterFlushWait(PMIOHelperRef h) {
#if defined(NI_TRANSPORT_APPLETALK)
    return PMIOFlushWaitAT(h);
#else
    return PMIOFlushWait(h);
#endif
}

// Writes what is left, ends the writer and frees it (the AppleTalk builds also close the connection).
inline OSStatus nvWriterDelete(PMIOHelperRef h) {
#if defined(NI_TRANSPORT_APPLETALK)
    return PMIODeleteAT(h);
#else
    return PMIODelete(h);
#endif
}
