// The host side's own device commands (page end, job end and the whole fax command frame) and the two operations
// that write them, or raw bytes, through the job's writer.
//
// The engine's NCLSendCommand/NCLSendData operations are these functions applied to its writer (`ioh`). A non-zero
// write status is raised through the exception frames (the status itself is the raised code), so callers run
// inside a guarded section.
#pragma once

#include <cstdint>

#include "PMIOHelper.h"

// A constant device command: the first `length` bytes of `cmd` are sent; a length below 1 (read as signed) sends
// nothing.
struct TNCLCmd {
    signed char length;
    unsigned char cmd[100];
};
typedef TNCLCmd TCPLCmd;

extern const TNCLCmd NCLFormFeed;       // page end, print path
extern const TNCLCmd HBPOut;            // job end, print path
extern const TNCLCmd PCFAXCmdBegin;     // fax job header
extern const TNCLCmd PCFAXCmdEnter;
extern const TNCLCmd PCFAXLanguage;
extern const TNCLCmd PCFAXFine;
extern const TNCLCmd PCFAXMono;
extern const TNCLCmd PCFAXDialStart;    // before each number
extern const TNCLCmd PCFAXDial;         // after each number
extern const TNCLCmd PCFAXDialSend;
extern const TNCLCmd PCFAXSendUpdata;   // page data: start, separator, end
extern const TNCLCmd PCFAXSendCmdData;
extern const TNCLCmd PCFAXSendEnd;
extern const TNCLCmd PCFAXTerminate;    // job end, fax path

// Writes the record's bytes. Raises a non-zero write status; returns 0 otherwise.
OSStatus NCLSendCommand(PMIOHelperRef ioh, const TNCLCmd& ourNCLCmd);

// Writes length raw bytes; a length below 1 writes nothing. Raises a non-zero write status; returns 0 otherwise.
OSStatus NCLSendData(PMIOHelperRef ioh, const void* data, int32_t length);
