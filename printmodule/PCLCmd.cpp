/*
 * Defines fixed command records and writes them, or raw bytes, through PMIOWrite. That call copies
 * into the writer's buffer and a thread does the device write later, so a return of 0 means
 * accepted, not delivered.
 */
#include "PCLCmd.h"

#include "Exception.h"

// ESC is 0x1B, LF 0x0A; "\x1B%-12345X" is the PJL universal exit.
const TPCLCmd PCLFormFeed = {1, {0x0C}};
const TPCLCmd HBPOut = {2, {0x1B, '@'}};
const TPCLCmd PCFAXCmdBegin = {1, {0x00}};
// The length must match the bytes listed: 9 for the exit sequence, 4 for @PJL and 1 for LF make
// 14. A smaller count would cut the command, a larger one would add zero bytes.
const TPCLCmd PCFAXCmdEnter = {14, {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X', '@', 'P', 'J', 'L', 0x0A}};
const TPCLCmd PCFAXLanguage = {24, {'@', 'P', 'J', 'L', ' ', 'E', 'N', 'T', 'E', 'R', ' ', 'L', 'A', 'N', 'G', 'U',
                                    'A', 'G', 'E', '=', 'F', 'C', 'L', 0x0A}};
const TPCLCmd PCFAXFine = {18, {0x1B, 'R', 'E', 'S', 'O', 'L', 'U', 'T', 'I', 'O', 'N', '[', 'F', 'I', 'N', 'E', ']',
                                0x0A}};
const TPCLCmd PCFAXMono = {13, {0x1B, 'C', 'O', 'L', 'O', 'R', '[', 'M', 'O', 'N', 'O', ']', 0x0A}};
const TPCLCmd PCFAXDialStart = {9, {0x1B, 'D', 'I', 'A', 'L', 'N', 'U', 'M', '['}};
const TPCLCmd PCFAXDial = {2, {']', 0x0A}};
const TPCLCmd PCFAXDialSend = {11, {0x1B, 'S', 'E', 'N', 'D', 'F', 'A', 'X', '[', ']', 0x0A}};
const TPCLCmd PCFAXSendUpdata = {9, {0x1B, 'P', 'U', 'T', 'D', 'A', 'T', 'A', '['}};
const TPCLCmd PCFAXSendCmdData = {1, {','}};
const TPCLCmd PCFAXSendEnd = {2, {']', 0x0A}};
// Same nine bytes that open PCFAXCmdEnter, without the @PJL and LF.
const TPCLCmd PCFAXTerminate = {9, {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'}};

OSStatus PCLSendCommand(PMIOHelperRef ioh, const TPCLCmd& ourPCLCmd) {
    OSStatus status = 0;
    if (ourPCLCmd.length >= 1) {
        status = PMIOWrite(ioh, ourPCLCmd.cmd, static_cast<uint32_t>(ourPCLCmd.length));
    }
    // The status raised here can stem from an earlier buffer that the writer thread failed to
    // write, not from this command.
    FAILOSErr(status);
    return status;  // 0, unless a status with an empty error half got through
}

// The caller may reuse data once this returns, as PMIOWrite has copied the bytes it accepted.
OSStatus PCLSendData(PMIOHelperRef ioh, const void* data, int32_t length) {
    OSStatus status = 0;
    if (length >= 1) {
        status = PMIOWrite(ioh, data, static_cast<uint32_t>(length));
    }
    FAILOSErr(status);
    return status;  // 0, unless a status with an empty error half got through
}
