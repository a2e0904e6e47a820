// The AppleTalk printer connection of the AppleTalk printer modules: the printer found by its name and one
// printer-access connection per process, written through the job's writer record without a writer thread.
#pragma once

#include <platform/AppleTalk.h>

#include "PMIOHelper.h"

// Default name type of the printers, also announced by the AppleTalk printer-browser entry.
inline constexpr char kNorvaneATType[] = "Norvane_Ink";

// Opens a connection to the printer named "object[:type][@zone]" and returns its descriptor. Returns only on
// success; a failure it does not retry ends the process (ATExit) with status 1 or 2.
int atprint(const char* printerName);
// 1 when the entity's type is "laserwriter" or "lasershared" in any letter case.
int isLaser(const ATEntity* entity);

// The writer procedures. Results: 0; -108 when a buffer could not be had; an I/O error (-36) when the connection
// failed. After a failure every later write and flush returns the same status and sends nothing.
OSStatus PMIOWriteAT(PMIOHelper* writer, const void* bytes, long count, const char* printerName);
OSStatus PMIOFlushAT(PMIOHelper* writer);
OSStatus PMIOFlushWaitAT(PMIOHelper* writer);
// Writes what is waiting, frees the buffer and the writer record, closes the connection this writer opened.
OSStatus PMIODeleteAT(PMIOHelper* writer);
