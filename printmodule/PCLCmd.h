// The host side's own device commands (page end, job end and the whole fax command frame) and the two operations
// that write them, or raw bytes, through the job's writer.
//
// The engine's PCLSendCommand/PCLSendData operations are these functions applied to its writer (`ioh`). A non-zero
// write status is raised through the exception frames (the status itself is the raised code), so callers run
// inside a guarded section.
#pragma once

#include <cstdint>

#include "PMIOHelper.h"

// A constant device command: the first `length` bytes of `cmd` are sent; a length below 1 (read as signed) sends
// nothing.
struct TPCLCmd {
    signed char length;
    unsigned char cmd[100];
};
typedef TPCLCmd TCPLCmd;

extern const TPCLCmd PCLFormFeed;       // page end, print path
extern const TPCLCmd HBPOut;            // job end, print path
extern const TPCLCmd PCFAXCmdBegin;     // fax job header
extern const TPCLCmd PCFAXCmdEnter;
extern const TPCLCmd PCFAXLanguage;
extern const TPCLCmd PCFAXFine;
extern const TPCLCmd PCFAXMono;
extern const TPCLCmd PCFAXDialStart;    // before each number
extern const TPCLCmd PCFAXDial;         // after each number
extern const TPCLCmd PCFAXDialSend;
extern const TPCLCmd PCFAXSendUpdata;   // page data: start, separator, end
extern const TPCLCmd PCFAXSendCmdData;
extern const TPCLCmd PCFAXSendEnd;
extern const TPCLCmd PCFAXTerminate;    // job end, fax path

// Writes the record's bytes. Raises a non-zero write status; returns 0 otherwise.
OSStatus PCLSendCommand(PMIOHelperRef ioh, const TPCLCmd& ourPCLCmd);

// Writes length raw bytes; a length below 1 writes nothing. Raises a non-zero write status; returns 0 otherwise.
OSStatus PCLSendData(PMIOHelperRef ioh, const void* data, int32_t length);
