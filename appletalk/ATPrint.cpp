#include "ATPrint.h"

#include <platform/TestSeams.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr OSStatus kATWriteErr = -36;  // the connection failed: an I/O error for the engine
constexpr OSStatus kATMemErr = -108;
constexpr int kOpenAttempts = 5;
constexpr unsigned kOpenRetrySeconds = 5;

// One printer per process: the last name parsed, the address found for it and the open connection.
ATEntity entity;
ATNameTuple tuple;
int netID = -1;

// The system's error note: the text, a colon and a blank, the message of the current error number.
void note(const char* text) {
    const int err = errno;
    std::fprintf(stderr, "%s: %s\n", text, std::strerror(err));
}

// A buffer of the writer; the platform's allocation seam counts it, so tests can refuse it.
char* NewBuffer(uint32_t size) {
    return NIAllocationRefused() ? nullptr : static_cast<char*>(std::malloc(size));
}

void setType(ATNameString& type) {
    type.len = sizeof kNorvaneATType - 1;
    std::memset(type.str, 0, sizeof type.str);
    std::memcpy(type.str, kNorvaneATType, sizeof kNorvaneATType - 1);
}

bool equalsLower(const ATNameString& s, const char* text) {
    if (std::strlen(text) != s.len) return false;
    for (std::size_t i = 0; i < s.len; ++i) {
        char c = s.str[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != text[i]) return false;
    }
    return true;
}

}  // namespace

int isLaser(const ATEntity* e) {
    if (!e || e->type.len != 11) return 0;
    return equalsLower(e->type, "laserwriter") || equalsLower(e->type, "lasershared") ? 1 : 0;
}

int atprint(const char* printerName) {
    const int stack = checkATStack();
    if (stack != 0) {
        if (stack != 1 && stack != 2) std::fprintf(stderr, "Other error with The AppleTalk stack\n");
        ATExit(1);
    }
    if (!printerName || nbp_parse_entity(&entity, printerName) < 0) {
        note("parsing nbp name");
        ATExit(1);
    }
    if (entity.type.len == 1 && entity.type.str[0] == '=') {
        note("check 1");
        setType(entity.type);
    }
    if (nbp_iswild(&entity)) ATExit(1);
    if (!std::strchr(printerName, ':')) {
        note("check 2");
        setType(entity.type);
    }
    for (;;) {
        if (nbp_lookup(&entity, &tuple, 1) <= 0) ATExit(2);
        for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
            const int fd = pap_open(&tuple);
            if (fd >= 0) {
                if (isLaser(&entity)) pap_read_ignore(fd);
                return fd;
            }
            if (std::strcmp(pap_status_get(), "Unable to open PAP socket") == 0) {
                std::fprintf(stderr, "Socket Error %d\n", errno);
                ATExit(2);
            }
            ATSleep(kOpenRetrySeconds);
        }
    }
}

OSStatus PMIOFlushAT(PMIOHelper* h) {
    if (!h) return kATMemErr;
    if (h->lostErr) return h->lostErr;
    const long n = h->bufferPtr - h->bufferBase;
    if (!h->bufferBase || n == 0) return 0;
    if (pap_write(netID, h->bufferBase, static_cast<int>(n), 0, 0) != 0) {
        // The bytes did not reach the printer: the job cannot go on as if they had.
        h->lostErr = kATWriteErr;
        h->bufferPtr = h->bufferBase;
        return h->lostErr;
    }
    if (h->bufferLength == h->initialBuffer && h->nextBuffer != h->initialBuffer) {
        h->bufferLength = h->nextBuffer;
        std::free(h->bufferBase);
        h->bufferBase = NewBuffer(h->bufferLength);
        if (!h->bufferBase) {
            h->bufferPtr = nullptr;
            h->lostErr = kATMemErr;
            return h->lostErr;
        }
    }
    h->bufferPtr = h->bufferBase;
    return 0;
}

OSStatus PMIOFlushWaitAT(PMIOHelper* h) { return PMIOFlushAT(h); }

OSStatus PMIOWriteAT(PMIOHelper* h, const void* bytes, long count, const char* printerName) {
    if (!h) return kATMemErr;
    if (h->lostErr) return h->lostErr;
    if (h->bufferLength == 0) {
        // Without a buffer the writer opens no connection: its size stays 0, so delete has none to close.
        h->bufferBase = NewBuffer(h->initialBuffer);
        if (!h->bufferBase) {
            h->lostErr = kATMemErr;
            return h->lostErr;
        }
        h->bufferLength = h->initialBuffer;
        h->bufferPtr = h->bufferBase;
        netID = atprint(printerName);
    }
    if (count <= 0) return 0;
    const char* src = static_cast<const char*>(bytes);
    OSStatus result = 0;
    const long room = (h->bufferBase + h->bufferLength) - h->bufferPtr;
    if (count > room) {
        std::memcpy(h->bufferPtr, src, static_cast<size_t>(room));
        h->bufferPtr += room;
        src += room;
        count -= room;
        if ((result = PMIOFlushAT(h)) != 0) return result;
    }
    while (count > static_cast<long>(h->bufferLength)) {
        std::memcpy(h->bufferPtr, src, h->bufferLength);
        h->bufferPtr += h->bufferLength;
        src += h->bufferLength;
        count -= h->bufferLength;
        if ((result = PMIOFlushAT(h)) != 0) return result;
    }
    std::memcpy(h->bufferPtr, src, static_cast<size_t>(count));
    h->bufferPtr += count;
    return result;
}

OSStatus PMIODeleteAT(PMIOHelper* h) {
    if (!h) return 0;
    const OSStatus result = PMIOFlushAT(h);
    const bool opened = h->bufferLength != 0;
    std::free(h->bufferBase);
    delete h;
    // Only a writer that wrote opened a connection; one that never did has none of its own to close. The closed
    // descriptor is forgotten, so that no later delete can close a number the process has since reused.
    if (opened && netID >= 0) {
        pap_close(netID);
        netID = -1;
    }
    return result;
}
