// Stand-in for the operating system's AppleTalk library: printer names, their lookup, and printer-access
// connections, carried over loopback TCP.
//
// Names live in a name table, a text file (its path: ATStandinNameTable, below), one entry a line:
// "object:type@zone port". A printer-access connection is a TCP connection to 127.0.0.1:port; the printer answers
// each open with one line, "OK" when it takes the connection or the reason it refuses it, and then reads the job's
// bytes in frames (a 4-byte little-endian count, then the bytes), acknowledging each frame with its count once it
// has taken it. tools/atpeer plays the printer.
//
// A printer that stays silent for the answer time (two minutes, as on the real network) is taken as dead: an open
// it does not answer fails as an unanswered open, a write whose bytes it does not take or does not acknowledge
// fails as one to a printer that went away. Every wait for the printer is bounded so; none blocks without end.
#pragma once

#include <cstdint>
#include <cstdlib>

// One part of a name: a length byte and up to 32 characters.
struct ATNameString {
    uint8_t len;
    char str[32];
};

// A printer name: object, type and zone.
struct ATEntity {
    ATNameString object;
    ATNameString type;
    ATNameString zone;
};

// What a lookup found: the printer's name and where it listens.
struct ATNameTuple {
    ATEntity entity;
    uint16_t port;
};

// 0 when the AppleTalk stack can be used (the stand-in's stack always can, unless a test says otherwise).
int checkATStack();
// Parses "object[:type][@zone]" into the entity: a missing type stays empty, a missing zone is "*". Negative when
// the text is no name (empty object, a part longer than 32 characters, a second colon or at sign).
int nbp_parse_entity(ATEntity* entity, const char* name);
// Nonzero when the object or zone still holds a wildcard: the object "=" or "≈" anywhere in it, the zone "=".
int nbp_iswild(const ATEntity* entity);
// Looks the entity up in the name table (letter case does not count; a type or zone "=" matches any); fills at
// most max tuples and returns how many it found, 0 when none, negative when the table cannot be read.
int nbp_lookup(const ATEntity* entity, ATNameTuple* tuples, int max);
// Opens a printer-access connection: its descriptor (0 or more), or -1 with the reason in pap_status_get.
int pap_open(const ATNameTuple* tuple);
// The reason the last open failed ("Unable to open PAP socket" when no connection could be made at all).
const char* pap_status_get();
// From now on whatever the printer sends back is discarded.
int pap_read_ignore(int fd);
// Sends count bytes as one frame and waits for the printer to acknowledge it; 0 when the printer took every byte,
// -1 when the connection failed, the printer went away without taking them, or it was silent for the answer time.
int pap_write(int fd, const char* data, int count, int eof, int flush);
int pap_close(int fd);

// ---- The stand-in's name table -------------------------------------------------------------------------------------
// Its path: NI_ATALK_NAMES, else /tmp/ni-atalk-names. Inline, so that atpeer, which writes the table, finds the one
// the lookup reads without linking the stand-in.
inline const char* ATStandinNameTable() {
    const char* p = std::getenv("NI_ATALK_NAMES");
    return p && *p ? p : "/tmp/ni-atalk-names";
}

// ---- Test seams ----------------------------------------------------------------------------------------------------
// The stack check's answer (0 usable) until reset with ATStandinReset.
void ATStandinSetStackState(int state);
// The process exit and the wait between open attempts: a test replaces them to see the exit status or to count
// the waits without waiting. A replaced exit procedure that returns makes ATExit throw ATExitCalled.
typedef void (*ATExitProc)(int status);
typedef void (*ATSleepProc)(unsigned seconds);
void ATStandinSetExitProc(ATExitProc proc);
void ATStandinSetSleepProc(ATSleepProc proc);
// The answer time in milliseconds, so that a test of a silent printer need not wait two minutes; 0 goes back to the
// default. Where no test sets it (a whole process such as pmhost), the environment variable NI_ATALK_ANSWER_MS
// (milliseconds, a positive number) gives it; neither is meant for anything but tests.
void ATStandinSetAnswerTime(int milliseconds);
// Back to the defaults: stack usable, the real exit and wait, the answer time of the environment or two minutes.
void ATStandinReset();
// 1 while pap_read_ignore was called on the open connection fd.
int ATStandinIgnoresReplies(int fd);
struct ATExitCalled {
    int status;
};
// What the AppleTalk client calls to end the process or to wait.
[[noreturn]] void ATExit(int status);
void ATSleep(unsigned seconds);
