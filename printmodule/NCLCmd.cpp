/*
 * Holds fixed device commands as counted byte records and passes them, or a caller's own bytes, to
 * the job's writer. Fax callers build a frame from several calls, so call order decides the byte
 * stream. Both functions share one pattern: skip empty input, write, then raise on a non-zero
 * status.
 */
#include "NCLCmd.h"

#include "DeviceWriter.h"
#include "Exception.h"

// ESC is 0x1B, LF 0x0A; "\x1B%-12345X" is the universal exit sequence.
const TNCLCmd NCLFormFeed = {1, {0x0C}};
const TNCLCmd HBPOut = {2, {0x1B, '@'}};
// Sends one real zero byte; the length decides what goes out, so zeros in a record don't end it.
const TNCLCmd PCFAXCmdBegin = {1, {0x00}};
const TNCLCmd PCFAXCmdEnter = {14, {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X', '@', 'P', 'J', 'L', 0x0A}};
const TNCLCmd PCFAXLanguage = {24, {'@', 'P', 'J', 'L', ' ', 'E', 'N', 'T', 'E', 'R', ' ', 'L', 'A', 'N', 'G', 'U',
                                    'A', 'G', 'E', '=', 'F', 'C', 'L', 0x0A}};
const TNCLCmd PCFAXFine = {18, {0x1B, 'R', 'E', 'S', 'O', 'L', 'U', 'T', 'I', 'O', 'N', '[', 'F', 'I', 'N', 'E', ']',
                                0x0A}};
const TNCLCmd PCFAXMono = {13, {0x1B, 'C', 'O', 'L', 'O', 'R', '[', 'M', 'O', 'N', 'O', ']', 0x0A}};
const TNCLCmd PCFAXDialStart = {9, {0x1B, 'D', 'I', 'A', 'L', 'N', 'U', 'M', '['}};
const TNCLCmd PCFAXDial = {2, {']', 0x0A}};
const TNCLCmd PCFAXDialSend = {11, {0x1B, 'S', 'E', 'N', 'D', 'F', 'A', 'X', '[', ']', 0x0A}};
// The decimal byte count follows this, then the comma, the data and the closing bracket: five
// bytes go out as PUTDATA[5,.....] after the ESC.
const TNCLCmd PCFAXSendUpdata = {9, {0x1B, 'P', 'U', 'T', 'D', 'A', 'T', 'A', '['}};
const TNCLCmd PCFAXSendCmdData = {1, {','}};
const TNCLCmd PCFAXSendEnd = {2, {']', 0x0A}};
const TNCLCmd PCFAXTerminate = {9, {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'}};

OSStatus NCLSendCommand(PMIOHelperRef ioh, const TNCLCmd& ourNCLCmd) {
    OSStatus status = 0;
    if (ourNCLCmd.length >= 1) {
        status = nvWriterWrite(ioh, ourNCLCmd.cmd, static_cast<uint32_t>(ourNCLCmd.length), ioh->printerName);
    }
    FAILOSErr(status);
    return status;  // 0, unless a status with an empty error half got through
}

// The signed test comes before the cast, since a length of -1 would turn into 4294967295.
OSStatus NCLSendData(PMIOHelperRef ioh, const void* data, int32_t length) {
    OSStatus status = 0;
    if (length >= 1) {
        status = nvWriterWrite(ioh, data, static_cast<uint32_t>(length), ioh->printerName);
    }
    FAILOSErr(status);
    return status;  // 0, unless a status with an empty error half got through
}
