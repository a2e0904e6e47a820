/*
 * Tests ni::IOStandIn, which plays the part of a printer connection: it hands out a table of
 * callbacks and records what goes through them. A test takes the table from procs, passes
 * jobContext with each call and then reads the captured bytes and counters from the object.
 * Failures are armed on the object before the call they should hit.
 */
#include "cf_test_util.h"

#include "platform/TestSeams.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

using namespace nitest;

namespace {

// The count passed to the proc works both ways: the length offered going in, the number of bytes
// accepted coming out. The proc wants a non-const pointer, so the helper works on its own copy of
// the bytes.
OSStatus write(const PMIOProcs& p, ni::IOStandIn& io, std::vector<std::uint8_t> bytes, UInt32* written = nullptr) {
    UInt32 n = UInt32(bytes.size());
    OSStatus s = p.PMIOWriteProc(io.jobContext(), reinterpret_cast<Ptr>(bytes.data()), &n, false);
    if (written) *written = n;
    return s;
}

TEST(IOStandIn, CapturesEveryByteInOrderAcrossThreads) {
    ni::IOStandIn io;
    PMIOProcs p = io.procs();
    ASSERT_EQ(p.PMIOOpenProc(io.jobContext()), noErr);
    EXPECT_TRUE(io.isOpen());
    EXPECT_EQ(write(p, io, {1, 2, 3}), noErr);
    std::thread t([&] { EXPECT_EQ(write(p, io, {4, 5}), noErr); });
    // Joining before the checks means the second write has finished, which also fixes the order of
    // the bytes.
    t.join();
    EXPECT_EQ(io.captured(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(io.writeSizes(), (std::vector<std::size_t>{3, 2}));
    ASSERT_EQ(p.PMIOCloseProc(io.jobContext()), noErr);
    EXPECT_FALSE(io.isOpen());
    EXPECT_EQ(io.writesWhileClosed(), 0);
    write(p, io, {6});
    EXPECT_EQ(io.writesWhileClosed(), 1);
    EXPECT_EQ(io.openCount(), 1);
    EXPECT_EQ(io.closeCount(), 1);
}

TEST(IOStandIn, WriteFailsAtTheChosenByteAndStaysFailed) {
    ni::IOStandIn io;
    PMIOProcs p = io.procs();
    p.PMIOOpenProc(io.jobContext());
    io.failWriteAt(5, -36);
    UInt32 written = 0;
    EXPECT_EQ(write(p, io, {0, 1, 2}, &written), noErr);
    EXPECT_EQ(written, 3u);
    // Three bytes are already stored, so this call covers offsets 3 to 6. It stops at offset 5,
    // after taking two bytes.
    EXPECT_EQ(write(p, io, {3, 4, 5, 6}, &written), -36);
    EXPECT_EQ(written, 2u) << "the bytes before the failing offset went through";
    EXPECT_EQ(write(p, io, {7}, &written), -36);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(io.captured(), (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
}

TEST(IOStandIn, FailureAtOffsetZeroRefusesTheFirstWrite) {
    ni::IOStandIn io;
    PMIOProcs p = io.procs();
    io.failWriteAt(0, -36);
    EXPECT_EQ(write(p, io, {1}), -36);
    EXPECT_TRUE(io.captured().empty());
}

TEST(IOStandIn, OpenCloseAndDeviceIdCanFail) {
    ni::IOStandIn io;
    PMIOProcs p = io.procs();
    CFTypeRef id = reinterpret_cast<CFTypeRef>(0x1);
    EXPECT_EQ(p.PMIOGetAttributeProc(io.jobContext(), CFSTR("USBIOMGetDeviceID"), &id), paramErr) << "not set yet";
    EXPECT_EQ(id, nullptr);
    io.setDeviceID("MFG:Norvane;MDL:TXM-630C;CLS:PRINTER;");
    ASSERT_EQ(p.PMIOGetAttributeProc(io.jobContext(), kUSBIOMGetDeviceIDAttribute, &id), noErr);
    EXPECT_EQ(utf8(static_cast<CFStringRef>(id)), "MFG:Norvane;MDL:TXM-630C;CLS:PRINTER;");
    EXPECT_EQ(p.PMIOGetAttributeProc(io.jobContext(), CFSTR("Other"), &id), paramErr);
    io.failDeviceID(-9704);
    EXPECT_EQ(p.PMIOGetAttributeProc(io.jobContext(), kUSBIOMGetDeviceIDAttribute, &id), -9704);
    // Refused queries count too: two with paramErr, one that succeeded and one with the armed
    // error.
    EXPECT_EQ(io.attributeQueries(), 4);

    io.failOpen(-9705);
    EXPECT_EQ(p.PMIOOpenProc(io.jobContext()), -9705);
    EXPECT_EQ(io.openCount(), 0);
    // Setting noErr disarms the failure; the refused open before it did not raise the open count.
    io.failOpen(noErr);
    EXPECT_EQ(p.PMIOOpenProc(io.jobContext()), noErr);
    io.failClose(-9706);
    EXPECT_EQ(p.PMIOCloseProc(io.jobContext()), -9706);
    // A close that reports an error still leaves the connection closed.
    EXPECT_FALSE(io.isOpen());
}

TEST(IOStandIn, WriteHookSeesEachCallBeforeItIsStored) {
    ni::IOStandIn io;
    PMIOProcs p = io.procs();
    std::vector<std::size_t> seen;
    io.setWriteHook([&](std::size_t index, std::span<const std::uint8_t> bytes) {
        // Packs the call's index and size into one number: call 0 with two bytes gives 2, call 1
        // with one byte gives 101.
        seen.push_back(index * 100 + bytes.size());
    });
    write(p, io, {1, 2});
    write(p, io, {3});
    EXPECT_EQ(seen, (std::vector<std::size_t>{2, 101}));
    CFStringRef type = nullptr, address = nullptr;
    EXPECT_EQ(p.GetConnInfoProc(io.jobContext(), &type, &address), noErr);
    EXPECT_EQ(utf8(type), "USB");
}

}  // namespace
