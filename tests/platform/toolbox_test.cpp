/*
 * Checks the resource file calls, handle ownership and the settable system values. The
 * ResourceMaps fixture writes maps into a temporary directory of its own and opens them by path.
 * Which map is current is state shared by the whole process: opening, UseResFile and closing all
 * move it, and lookups start from it. The fixture therefore remembers the current map and puts it
 * back.
 */
#include "cf_test_util.h"

#include "platform/ResourceMap.h"
#include "platform/TestSeams.h"
#include "platform/Toolbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace nitest;

namespace {

const ResType kPosx = NIFourCharCode("posx");

// Taking int lets one braced list mix numbers and character literals without narrowing errors;
// each value is cut to its low eight bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int x : v) out.push_back(std::uint8_t(x));
    return out;
}

class ResourceMaps : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/ni_resmap_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        before_ = CurResFile();
    }
    void TearDown() override {
        UseResFile(before_);
        std::filesystem::remove_all(dir_);
    }
    std::string write(const std::string& name, const ni::ResourceMapBuilder& b) {
        std::string p = dir_ + "/" + name;
        EXPECT_TRUE(b.write(p));
        return p;
    }
    std::string dir_;
    SInt16 before_ = 0;
};

// Both maps hold posx 131, with different content, and only the older has posx 128. The byte at
// index 2 and the handle sizes tell which map answered.
TEST_F(ResourceMaps, LookupSearchesTheCurrentMapThenOlderOnes) {
    ni::ResourceMapBuilder older, newer;
    older.add(kPosx, 128, bytes({0, 1, 'o'}));
    older.add(kPosx, 131, bytes({0, 2, 'o', 'o'}));
    newer.add(kPosx, 131, bytes({0, 1, 'n'}));
    // Shares number 128 with a posx resource of the older map; type and number together identify a
    // resource.
    newer.add(NIFourCharCode("icns"), 128, bytes({9}));
    SInt16 a = NIOpenResFile(write("older.rsrc", older).c_str());
    ASSERT_GT(a, 0);
    SInt16 b = NIOpenResFile(write("newer.rsrc", newer).c_str());
    ASSERT_GT(b, 0);
    EXPECT_EQ(CurResFile(), b) << "a map just opened is current";

    Handle h131 = GetResource(kPosx, 131);
    ASSERT_NE(h131, nullptr);
    EXPECT_EQ(ResError(), noErr);
    EXPECT_EQ((*h131)[2], 'n') << "the current map wins";
    Handle h128 = GetResource(kPosx, 128);
    ASSERT_NE(h128, nullptr) << "found in the older map";
    EXPECT_EQ(GetHandleSize(h128), 3);
    EXPECT_EQ(GetResource(kPosx, 128), h128) << "one handle per resource";

    UseResFile(a);
    EXPECT_EQ(GetResource(NIFourCharCode("icns"), 128), nullptr) << "a newer map is not searched";
    EXPECT_EQ(ResError(), resNotFound);
    Handle old131 = GetResource(kPosx, 131);
    ASSERT_NE(old131, nullptr);
    // The older map's 131 has four bytes, the newer one's three.
    EXPECT_EQ(GetHandleSize(old131), 4);

    UseResFile(b);
    // Closing the current map makes the next older open one current.
    CloseResFile(b);
    EXPECT_EQ(ResError(), noErr);
    EXPECT_EQ(CurResFile(), a);
    CloseResFile(a);
    // The number was closed just before, so it no longer names an open file.
    CloseResFile(a);
    EXPECT_EQ(ResError(), resFNotFound);
}

TEST_F(ResourceMaps, DetachedResourcesBelongToTheCaller) {
    ni::ResourceMapBuilder m;
    m.add(kPosx, 229, bytes({0, 0}));
    SInt16 ref = NIOpenResFile(write("m.rsrc", m).c_str());
    ASSERT_GT(ref, 0);
    Handle h = GetResource(kPosx, 229);
    ASSERT_NE(h, nullptr);
    // From here the caller owns the handle: it stays valid after the file is closed and must be
    // given to DisposeHandle.
    DetachResource(h);
    EXPECT_EQ(ResError(), noErr);
    HLock(h);
    Handle again = GetResource(kPosx, 229);
    EXPECT_NE(again, h) << "the map makes a fresh copy after a detach";
    CloseResFile(ref);  // frees `again`, not the detached one
    EXPECT_EQ((*h)[1], 0);
    HUnlock(h);
    DisposeHandle(h);
    DetachResource(nullptr);
    EXPECT_EQ(ResError(), resNotFound);
}

TEST_F(ResourceMaps, MissingAndDamagedFilesDoNotOpen) {
    EXPECT_EQ(NIOpenResFile((dir_ + "/absent.rsrc").c_str()), -1);
    EXPECT_EQ(ResError(), fnfErr);
    ni::ResourceMapBuilder m;
    m.add(kPosx, 128, bytes({1, 2, 3, 4, 5}));
    std::vector<std::uint8_t> b = m.bytes();
    // An empty file, one of 11 bytes, and one that lacks only its last byte: all exist, so the
    // error is mapReadErr and not fnfErr.
    for (std::size_t cut : {std::size_t(0), std::size_t(11), b.size() - 1}) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is opened below.
        std::ofstream(dir_ + "/cut.rsrc", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(cut));
        EXPECT_EQ(NIOpenResFile((dir_ + "/cut.rsrc").c_str()), -1) << cut;
        EXPECT_EQ(ResError(), mapReadErr);
    }
    EXPECT_EQ(CurResFile(), before_);
}

TEST_F(ResourceMaps, ShortMemoryForTheResourceCopy) {
    ni::ResourceMapBuilder m;
    m.add(kPosx, 1, bytes({1}));
    SInt16 ref = NIOpenResFile(write("m.rsrc", m).c_str());
    // Armed only after the map is open, so the failure strikes the copy made by GetResource.
    NIFailNthAllocation(1);
    EXPECT_EQ(GetResource(kPosx, 1), nullptr);
    EXPECT_EQ(ResError(), memFullErr);
    NIResetAllocationSeam();
    EXPECT_NE(GetResource(kPosx, 1), nullptr);
    CloseResFile(ref);
}

TEST_F(ResourceMaps, BuilderToolWritesTheSameFormat) {
    std::ofstream(dir_ + "/row.bin", std::ios::binary) << "AB";
    // The argument has the form type:number:path, and the file's raw bytes become the resource.
    std::string cmd = std::string(NI_RESMAP) + " " + dir_ + "/tool.rsrc posx:230:" + dir_ + "/row.bin";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    SInt16 ref = NIOpenResFile((dir_ + "/tool.rsrc").c_str());
    ASSERT_GT(ref, 0);
    Handle h = GetResource(kPosx, 230);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 2);
    EXPECT_EQ((*h)[0], 'A');
    CloseResFile(ref);
    EXPECT_NE(std::system((std::string(NI_RESMAP) + " " + dir_ + "/x.rsrc bad 2>/dev/null").c_str()), 0);
}

TEST(Gestalt, SystemVersionAndRegionAreSettable) {
    SInt32 v = 0;
    // The second argument decides whether Gestalt answers the version query at all.
    NISetSystemVersion(0x101F, true);
    EXPECT_EQ(Gestalt(gestaltSystemVersion, &v), noErr);
    EXPECT_EQ(v, 0x101F);
    NISetSystemVersion(0x1020, false);
    EXPECT_NE(Gestalt(gestaltSystemVersion, &v), noErr);
    EXPECT_EQ(Gestalt(NIFourCharCode("xxxx"), &v), gestaltUndefSelectorErr);
    NISetSystemVersion(0x1039, true);
    NISetRegionCode(14);
    EXPECT_EQ(GetScriptManagerVariable(smRegionCode), 14);
    NISetRegionCode(0);
    EXPECT_EQ(GetScriptManagerVariable(smRegionCode), 0);
}

}  // namespace
