// Exception frames of the engine code.
//
// A function that can fail raises a 32-bit failure code; control leaves it at once and resumes in the innermost
// guarded section. Sections nest: a handler may clean up and raise the same code again to the next section out. The
// entry points that run engine code hold the outermost section and turn a raised code into their status.
//
// The non-local exit is a C++ exception carrying the code (never longjmp, so destructors of the frames left behind
// run). The chain of installed frames is kept per thread; each guarded section leaves the chain exactly as it found
// it, whether it ends normally or by a raise.
//
// Use:
//     FAILCode code = RunGuarded([&] { ...steps that may raise... });
//     if (code != 0) { ...clean up...; _raiseException(code); }   // or drop it, or return GetError(code)
#pragma once

#include <cstdint>
#include <new>
#include <utility>

// The raised value: context in the high 16 bits, error code in the low 16 bits, both signed. Never 0 when raised.
typedef int32_t FAILCode;

// One link of the chain; a local of the function that guards a section.
struct ExceptionFrame {
    ExceptionFrame* next;  // the next frame out; null for the outermost
};

// What a raise throws. It deliberately does not derive from std::exception, so that no generic handler catches it.
struct FailException {
    FAILCode code;
};

// Head of this thread's chain (innermost installed frame); null when none is installed.
ExceptionFrame* ExceptionChainHead();

// Links frame in front of the chain.
void _installExceptionHandler(ExceptionFrame* frame);
// Unlinks frame, which must be the head.
void _removeExceptionHandler(ExceptionFrame* frame);
// Unlinks the head frame and resumes in its guarded section with code.
[[noreturn]] void _raiseException(FAILCode code);
// Makes outer the head again: ends a guarded section on any path.
void _restoreExceptionChain(ExceptionFrame* outer);
// Raises the code built from context and error.
[[noreturn]] void _raiseContextException(int16_t error, int16_t context);
// Raises code when its low half is not 0; otherwise returns 0.
FAILCode _failErrCode(FAILCode code);
// Raises -108 with the given context when p is null.
void _failnull(const void* p, int16_t context);

inline FAILCode MakeFAILCode(int16_t error, int16_t context) {
    return static_cast<FAILCode>((static_cast<uint32_t>(static_cast<uint16_t>(context)) << 16) |
                                 static_cast<uint16_t>(error));
}

// The high 16 bits, signed.
inline int16_t GetContext(FAILCode failCode) { return static_cast<int16_t>(failCode >> 16); }
// The low 16 bits, signed.
inline int16_t GetError(FAILCode failCode) { return static_cast<int16_t>(failCode & 0xFFFF); }

// Raises a non-zero status; a status whose low half is 0 raises nothing.
inline void FAILOSErr(int32_t code) {
    if (code != 0) {
        _failErrCode(code);
    }
}

// Raises out-of-memory (-108) with the given context when p is null.
inline void FAILNULL(const void* p, int16_t context) { _failnull(p, context); }

enum : int16_t { kFAILOutOfMemory = -108 };

// Runs steps inside a frame of its own. Returns 0 when they end normally (the frame is removed), or the raised
// code (the frame is already unlinked). An allocation failure of the C++ runtime inside the steps counts as a raise
// of -108 in both halves. Any other exception passes through, with the chain restored first.
template <class Steps>
FAILCode RunGuarded(Steps&& steps) {
    ExceptionFrame frame{nullptr};
    _installExceptionHandler(&frame);
    ExceptionFrame* const outer = frame.next;
    try {
        std::forward<Steps>(steps)();
    } catch (const FailException& e) {
        _restoreExceptionChain(outer);
        return e.code;
    } catch (const std::bad_alloc&) {
        _restoreExceptionChain(outer);
        return MakeFAILCode(kFAILOutOfMemory, kFAILOutOfMemory);
    } catch (...) {
        _restoreExceptionChain(outer);
        throw;
    }
    _removeExceptionHandler(&frame);
    return 0;
}
