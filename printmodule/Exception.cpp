#include "Exception.h"

namespace {
// One chain per thread: the writer thread never raises, and a second job thread must not see another's frames.
thread_local ExceptionFrame* gExcHandler = nullptr;
}  // namespace

ExceptionFrame* ExceptionChainHead() { return gExcHandler; }

void _installExceptionHandler(ExceptionFrame* frame) {
    frame->next = gExcHandler;
    gExcHandler = frame;
}

void _removeExceptionHandler(ExceptionFrame* frame) {
    if (gExcHandler == frame) {
        gExcHandler = frame->next;
    }
}

void _restoreExceptionChain(ExceptionFrame* outer) { gExcHandler = outer; }

void _raiseException(FAILCode code) {
    // The taken frame is unlinked before its handler runs.
    if (gExcHandler != nullptr) {
        gExcHandler = gExcHandler->next;
    }
    throw FailException{code};
}

void _raiseContextException(int16_t error, int16_t context) { _raiseException(MakeFAILCode(error, context)); }

FAILCode _failErrCode(FAILCode code) {
    if (GetError(code) != 0) {
        _raiseContextException(GetError(code), GetContext(code));
    }
    return 0;
}

void _failnull(const void* p, int16_t context) {
    if (p == nullptr) {
        _raiseContextException(kFAILOutOfMemory, context);
    }
}
