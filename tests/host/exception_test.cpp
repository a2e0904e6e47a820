/*
 * Exercises a raise mechanism in which a 32-bit fail code carries a signed error in its low half
 * and a signed context in its high half. RunGuarded runs a section under its own exception frame
 * and returns 0 or the code raised inside, so the tests nest sections and compare return values.
 * The frames form a chain whose head is shared between the tests; a frame left linked by one test
 * would show up as a wrong head in the next.
 */
#include "Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

TEST(FailCode, HalvesAreSignedAndRoundTrip) {
    struct Case {
        int16_t error, context;
        FAILCode code;
    };
    // The two halves must not mix: error -50 with context 0 is 0x0000FFCE, and sign-extending the
    // error while packing would turn that context into -1.
    const std::vector<Case> cases = {
        {-108, -108, static_cast<FAILCode>(0xFF94FF94u)},
        {-1, -1, -1},
        {-50, 0, 0x0000FFCE},
        {5, 3, 0x00030005},
        {0, 7, 0x00070000},
        {-27, 1, 0x0001FFE5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeFAILCode(c.error, c.context), c.code);
        EXPECT_EQ(GetError(c.code), c.error);
        EXPECT_EQ(GetContext(c.code), c.context);
    }
}

// Returns the code raised for the status, or 0 when FAILOSErr came back normally.
FAILCode RaiseOf(int32_t status) {
    return RunGuarded([&] { FAILOSErr(status); });
}

TEST(FAILOSErr, RaisesOnlyANonZeroLowHalf) {
    struct Case {
        int32_t status;
        FAILCode raised;  // 0: nothing raised
    };
    // A raised status is passed on unchanged as the fail code, but only the low half decides
    // whether to raise: 0xFF940000 is non-zero as a whole and still raises nothing.
    const std::vector<Case> cases = {
        {0, 0},
        {0x00010000, 0},                              // zero low half
        {static_cast<int32_t>(0xFF940000u), 0},       // zero low half, negative context
        {-1, -1},                                     // context -1, error -1
        {-108, -108},                                 // context -1, error -108
        {0x0000FFCE, 0x0000FFCE},                     // context 0, error -50
        {static_cast<int32_t>(0x80000001u), static_cast<int32_t>(0x80000001u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(RaiseOf(c.status), c.raised);
        EXPECT_EQ(ExceptionChainHead(), nullptr);
    }
    EXPECT_EQ(GetError(RaiseOf(-1)), -1);
    EXPECT_EQ(GetContext(RaiseOf(-1)), -1);
}

TEST(FAILNULL, RaisesOutOfMemoryWithTheContext) {
    int x = 0;
    EXPECT_EQ(RunGuarded([&] { FAILNULL(&x, -108); }), 0);
    const FAILCode code = RunGuarded([&] { FAILNULL(nullptr, -108); });
    EXPECT_EQ(GetError(code), -108);
    EXPECT_EQ(GetContext(code), -108);
    // Context 12 differs from the fixed error -108, which shows that the second argument sets only
    // the context; with -108 for both, swapped halves would go unnoticed.
    EXPECT_EQ(GetContext(RunGuarded([&] { FAILNULL(nullptr, 12); })), 12);
}

TEST(Frames, RaiseSkipsTheRestOfTheSection) {
    bool after = false;
    const FAILCode code = RunGuarded([&] {
        FAILOSErr(-39);
        after = true;
    });
    EXPECT_EQ(code, -39);
    EXPECT_FALSE(after);
}

TEST(Frames, InnerHandlerReRaisesTheSameCodeToTheOuterFrame) {
    const FAILCode raised = MakeFAILCode(-108, 42);
    std::vector<FAILCode> seen;
    ExceptionFrame* headInOuter = nullptr;
    const FAILCode outer = RunGuarded([&] {
        headInOuter = ExceptionChainHead();
        const FAILCode inner = RunGuarded([&] { _raiseException(raised); });
        seen.push_back(inner);
        // The inner frame is already unlinked when its handler runs.
        EXPECT_EQ(ExceptionChainHead(), headInOuter);
        if (inner != 0) {
            _raiseException(inner);
        }
        seen.push_back(0);  // not reached
    });
    EXPECT_EQ(outer, raised);
    // A size of one proves that the second raise left the outer section before its last push.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], raised);
    EXPECT_EQ(ExceptionChainHead(), nullptr);
}

TEST(Frames, RaiseReachesTheInnermostFrameOnly) {
    int outerSeen = -1;
    const FAILCode outer = RunGuarded([&] {
        const FAILCode inner = RunGuarded([&] { FAILOSErr(-50); });
        outerSeen = inner;  // dropped here
    });
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(outerSeen, -50);
}

TEST(Frames, ChainHeadRestoredAfterEverySection) {
    // A frame linked by hand sits under the sections, so each of them must restore the previous
    // head; merely clearing the chain would fail here.
    ExceptionFrame manual{nullptr};
    _installExceptionHandler(&manual);
    ASSERT_EQ(ExceptionChainHead(), &manual);

    // Normal end, raise, nested raise dropped, nested raise passed on, C++ allocation failure, foreign exception.
    EXPECT_EQ(RunGuarded([] {}), 0);
    EXPECT_EQ(ExceptionChainHead(), &manual);
    EXPECT_EQ(RunGuarded([] { FAILOSErr(-1); }), -1);
    EXPECT_EQ(ExceptionChainHead(), &manual);
    EXPECT_EQ(RunGuarded([] { RunGuarded([] { FAILOSErr(-2); }); }), 0);
    EXPECT_EQ(ExceptionChainHead(), &manual);
    // The inner section returns -3 as a plain value, and FAILOSErr raises it afresh in the outer
    // section.
    EXPECT_EQ(RunGuarded([] { FAILOSErr(RunGuarded([] { FAILOSErr(-3); })); }), -3);
    EXPECT_EQ(ExceptionChainHead(), &manual);
    // An allocation failure is turned into error -108, while the runtime_error below passes
    // through both sections, which still have to unlink their frames.
    const FAILCode oom = RunGuarded([] { throw std::bad_alloc(); });
    EXPECT_EQ(GetError(oom), -108);
    EXPECT_EQ(ExceptionChainHead(), &manual);
    EXPECT_THROW(RunGuarded([] { RunGuarded([] { throw std::runtime_error("x"); }); }), std::runtime_error);
    EXPECT_EQ(ExceptionChainHead(), &manual);

    // The frame lives on this test's stack, so it must be unlinked before the function returns.
    _removeExceptionHandler(&manual);
    EXPECT_EQ(ExceptionChainHead(), nullptr);
}

TEST(Frames, HandlerCanCleanUpAndRaiseAgain) {
    // The shape of a section that releases what it made before passing the raise on.
    bool released = false;
    const FAILCode code = RunGuarded([&] {
        const FAILCode inner = RunGuarded([&] { FAILNULL(nullptr, -108); });
        if (inner != 0) {
            released = true;
            _raiseException(inner);
        }
    });
    EXPECT_TRUE(released);
    EXPECT_EQ(code, MakeFAILCode(-108, -108));
}

}  // namespace
