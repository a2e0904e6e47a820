/*
 * Exercises file URLs, bundle lookup, bundle resource maps and plug-in instance counts. The URL
 * and plug-in tests stand alone, while the Bundles fixture writes two small plug-in folders into a
 * temporary directory once for its suite and points the bundle search path at it. Its tests find
 * those bundles by identifier and go on to their URLs, files, resource map or executable. Errors
 * read through ResError and NILastLoadError belong to no object, so they are checked straight
 * after the call that sets them.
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

TEST(URLs, FileURLsAndPathComponents) {
    // The final true marks the path as a directory, which is what puts the slash at the end of the
    // URL; the space becomes %20.
    CFPtr<CFURLRef> u(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/opt/Norvane Ink/a.plugin"), kCFURLPOSIXPathStyle, true));
    ASSERT_TRUE(u);
    EXPECT_EQ(utf8(CFURLGetString(u.get())), "file://localhost/opt/Norvane%20Ink/a.plugin/");
    // Going back to a path undoes both changes: %20 turns into a space again and the closing slash
    // is dropped.
    CFPtr<CFStringRef> path(CFURLCopyFileSystemPath(u.get(), kCFURLPOSIXPathStyle));
    EXPECT_EQ(utf8(path.get()), "/opt/Norvane Ink/a.plugin");
    CFPtr<CFStringRef> last(CFURLCopyLastPathComponent(u.get()));
    EXPECT_EQ(utf8(last.get()), "a.plugin");
    // Passing false makes the new component a plain file, so no slash follows it. The base already
    // ends in one, so none is doubled in the middle.
    CFPtr<CFURLRef> file(CFURLCreateCopyAppendingPathComponent(nullptr, u.get(), CFSTR("PMColorDeviceProfiles.xml"), false));
    EXPECT_EQ(utf8(CFURLGetString(file.get())), "file://localhost/opt/Norvane%20Ink/a.plugin/PMColorDeviceProfiles.xml");
    CFPtr<CFURLRef> up(CFURLCreateCopyDeletingLastPathComponent(nullptr, file.get()));
    EXPECT_EQ(utf8(CFURLGetString(up.get())), "file://localhost/opt/Norvane%20Ink/a.plugin/");
    UInt8 buf[64];
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(file.get(), true, buf, sizeof buf));
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "/opt/Norvane Ink/a.plugin/PMColorDeviceProfiles.xml");
    // The path needs 51 bytes and a terminator, so it fits the 64-byte buffer above, but a limit
    // of 10 must give false.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(file.get(), true, buf, 10)) << "too small";
}

TEST(URLs, StringsResolveAgainstABase) {
    CFPtr<CFURLRef> base(CFURLCreateWithString(nullptr, CFSTR("file://localhost/"), nullptr));
    ASSERT_TRUE(base);
    // The text starts with a slash, so it replaces the base's whole path and takes just the scheme
    // and host from it.
    CFPtr<CFURLRef> rel(CFURLCreateWithString(nullptr, CFSTR("/b/x.plugin/Contents/Resources"), base.get()));
    ASSERT_TRUE(rel);
    CFPtr<CFURLRef> abs(CFURLCopyAbsoluteURL(rel.get()));
    EXPECT_EQ(utf8(CFURLGetString(abs.get())), "file://localhost/b/x.plugin/Contents/Resources");
    CFPtr<CFURLRef> dir(CFURLCreateWithString(nullptr, CFSTR("file://localhost/b/c/"), nullptr));
    // Resolved against /b/c/, the ".." drops c and the "." vanishes, which leaves /b/d/e.
    CFPtr<CFURLRef> dots(CFURLCreateWithString(nullptr, CFSTR("../d/./e"), dir.get()));
    CFPtr<CFURLRef> dabs(CFURLCopyAbsoluteURL(dots.get()));
    EXPECT_EQ(utf8(CFURLGetString(dabs.get())), "file://localhost/b/d/e");
    // No resolving happens here; a caller who wants the full path has to go through
    // CFURLCopyAbsoluteURL first.
    CFPtr<CFStringRef> relPath(CFURLCopyFileSystemPath(dots.get(), kCFURLPOSIXPathStyle));
    EXPECT_EQ(utf8(relPath.get()), "../d/./e") << "a relative URL gives its relative path";
    // URL text must already be escaped, so a raw space, or the raw non-ASCII letter in the next
    // check, gives null.
    EXPECT_FALSE(CFPtr<CFURLRef>(CFURLCreateWithString(nullptr, CFSTR("/with space"), base.get())));
    EXPECT_FALSE(CFPtr<CFURLRef>(CFURLCreateWithString(nullptr, str("/caf\xC3\xA9").get(), base.get())));
}

TEST(URLs, ReadingAMissingFileReportsAnError) {
    CFPtr<CFURLRef> u(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/nonexistent/file.xml"), kCFURLPOSIXPathStyle, false));
    // A junk non-null pointer that is never dereferenced; finding null afterwards proves that the
    // failed read wrote to it.
    CFDataRef d = reinterpret_cast<CFDataRef>(0x1);
    SInt32 err = 0;
    EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(nullptr, u.get(), &d, nullptr, nullptr, &err));
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(err, kCFURLResourceNotFoundError);
}

// Tests share the folders on disk, so none of them may change these files. The printmod-test
// bundle has an icon and a resource map, but the executable named in its Info.plist is never
// written; the other bundle has nothing but an Info.plist.
class Bundles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/ni_bundles_XXXXXX";
        // mkdtemp replaces the X characters in place, so the template must be a writable array,
        // and root_ can take its value only afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::string c = root_ + "/printmod-test.plugin/Contents";
        std::filesystem::create_directories(c + "/Resources");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(c + "/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>printmod-test</string>
<key>CFBundleExecutable</key><string>printmod-test.so</string>
</dict></plist>)";
        std::ofstream(c + "/Resources/ZqOrelColor.icns") << "icon";
        ni::ResourceMapBuilder m;
        const std::uint8_t row[] = {0, 0};
        // ResourceMapOpensAndCloses looks up this same type and number, so the two places must
        // change together.
        m.add(NIFourCharCode("posx"), 131, row);
        ASSERT_TRUE(m.write(c + "/Resources/printmod-test.rsrc"));
        std::filesystem::create_directories(root_ + "/other.plugin/Contents");
        std::ofstream(root_ + "/other.plugin/Contents/Info.plist")
            << "<plist><dict><key>CFBundleIdentifier</key><string>other</string></dict></plist>";
        // The first entry does not exist on purpose: the lookup has to get past it and still find
        // the bundles in the second.
        NISetBundleSearchPath(("/nonexistent:" + root_).c_str());
    }
    static void TearDownTestSuite() {
        NISetBundleSearchPath(nullptr);
        std::filesystem::remove_all(root_);
    }
    // Static because each test gets a fresh fixture object, while the folder has to last for the
    // whole suite.
    static std::string root_;
};
std::string Bundles::root_;

TEST_F(Bundles, FoundByIdentifierOnTheSearchPath) {
    // A Get call hands over no ownership, so the bundle stays a raw pointer and is not released
    // here.
    CFBundleRef b = CFBundleGetBundleWithIdentifier(CFSTR("printmod-test"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("printmod-test")), b) << "the same bundle each time";
    EXPECT_EQ(utf8(CFBundleGetIdentifier(b)), "printmod-test");
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("printmod-absent")), nullptr);
    EXPECT_NE(CFBundleGetBundleWithIdentifier(CFSTR("other")), nullptr);
}

TEST_F(Bundles, ResourcesFolderPathComposesAsTheModuleDoes) {
    CFBundleRef b = CFBundleGetBundleWithIdentifier(CFSTR("printmod-test"));
    ASSERT_NE(b, nullptr);
    CFPtr<CFURLRef> bundleURL(CFBundleCopyBundleURL(b));
    CFPtr<CFURLRef> resURL(CFBundleCopyResourcesDirectoryURL(b));
    CFPtr<CFStringRef> bundlePath(CFURLCopyFileSystemPath(bundleURL.get(), kCFURLPOSIXPathStyle));
    CFPtr<CFStringRef> resPath(CFURLCopyFileSystemPath(resURL.get(), kCFURLPOSIXPathStyle));
    // The temporary directory may be reached through a symbolic link, and the bundle reports its
    // resolved path, so the expected value is resolved too.
    std::string canon = std::filesystem::canonical(root_).string();
    EXPECT_EQ(utf8(bundlePath.get()), canon + "/printmod-test.plugin");
    EXPECT_EQ(utf8(resPath.get()), "Contents/Resources") << "relative to the bundle";

    // bundle path + "/" + resources path, against a file://localhost/ base, plus the file name.
    CFPtr<CFMutableStringRef> text(CFStringCreateMutable(nullptr, 0));
    CFStringAppend(text.get(), bundlePath.get());
    // The bundle path has no closing slash and the resources path no leading one, so the joined
    // text ends in printmod-test.plugin/Contents/Resources.
    CFStringAppend(text.get(), CFSTR("/"));
    CFStringAppend(text.get(), resPath.get());
    CFPtr<CFURLRef> base(CFURLCreateWithString(nullptr, CFSTR("file://localhost/"), nullptr));
    // The path goes in as URL text without escaping. That works because these folder names hold no
    // spaces or non-ASCII letters; with them the result would be null, as
    // StringsResolveAgainstABase shows.
    CFPtr<CFURLRef> folder(CFURLCreateWithString(nullptr, text.get(), base.get()));
    ASSERT_TRUE(folder);
    CFPtr<CFURLRef> icon(CFURLCreateCopyAppendingPathComponent(nullptr, folder.get(), CFSTR("ZqOrelColor.icns"), false));
    CFDataRef data = nullptr;
    SInt32 err = -1;
    ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(nullptr, icon.get(), &data, nullptr, nullptr, &err));
    EXPECT_EQ(err, 0);
    // The fixture wrote the four letters "icon" with no newline.
    EXPECT_EQ(CFDataGetLength(data), 4);
    // The data arrives through an out parameter with a reference the caller owns, and no CFPtr
    // holds it.
    CFRelease(data);
    CFPtr<CFURLRef> direct(CFBundleCopyResourceURL(b, CFSTR("ZqOrelColor"), CFSTR("icns"), nullptr));
    EXPECT_TRUE(direct);
    EXPECT_FALSE(CFPtr<CFURLRef>(CFBundleCopyResourceURL(b, CFSTR("PMColorDeviceProfiles"), CFSTR("xml"), nullptr)));
}

TEST_F(Bundles, ResourceMapOpensAndCloses) {
    CFBundleRef b = CFBundleGetBundleWithIdentifier(CFSTR("printmod-test"));
    ASSERT_NE(b, nullptr);
    // GetResource takes no file argument, so the opened map has to be among those it searches.
    // Closing must make the file noted here current again.
    SInt16 before = CurResFile();
    SInt16 ref = CFBundleOpenBundleResourceMap(b);
    ASSERT_GT(ref, 0);
    EXPECT_EQ(ResError(), noErr);
    EXPECT_NE(GetResource(NIFourCharCode("posx"), 131), nullptr);
    CFBundleCloseBundleResourceMap(b, ref);
    EXPECT_EQ(CurResFile(), before);
    CFBundleRef other = CFBundleGetBundleWithIdentifier(CFSTR("other"));
    // This bundle has no Resources folder. A failed open gives -1, apart from the positive numbers
    // of open maps, and leaves the reason in ResError.
    EXPECT_EQ(CFBundleOpenBundleResourceMap(other), -1) << "no map file";
    EXPECT_EQ(ResError(), fnfErr);
}

TEST_F(Bundles, LoadingABundleWithoutExecutableFailsWithAReason) {
    CFBundleRef other = CFBundleGetBundleWithIdentifier(CFSTR("other"));
    EXPECT_FALSE(CFBundleLoadExecutable(other));
    EXPECT_NE(std::string(NILastLoadError()), "");
    CFBundleRef b = CFBundleGetBundleWithIdentifier(CFSTR("printmod-test"));
    // No load was asked for first; the lookup tries it itself. The executable's file is absent, so
    // the recorded reason must name it.
    EXPECT_EQ(CFBundleGetFunctionPointerForName(b, CFSTR("NVPMPluginFactory")), nullptr);
    EXPECT_NE(std::string(NILastLoadError()).find("printmod-test.so"), std::string::npos) << NILastLoadError();
}

TEST(PlugIns, InstanceCountsPerFactory) {
    CFPtr<CFUUIDRef> a(CFUUIDCreateFromString(nullptr, CFSTR("11111111-2222-3333-4444-555555555555")));
    CFPtr<CFUUIDRef> a2(CFUUIDCreateFromString(nullptr, CFSTR("11111111-2222-3333-4444-555555555555")));
    CFPtr<CFUUIDRef> b(CFUUIDCreateFromString(nullptr, CFSTR("11111111-2222-3333-4444-666666666666")));
    CFPlugInAddInstanceForFactory(a.get());
    // Counts go by the UUID's value: a2 was created separately from the same text, yet its
    // instance adds to the count read through a.
    CFPlugInAddInstanceForFactory(a2.get());
    EXPECT_EQ(NIPlugInInstanceCount(a.get()), 2);
    EXPECT_EQ(NIPlugInInstanceCount(b.get()), 0);
    CFPlugInRemoveInstanceForFactory(a.get());
    CFPlugInRemoveInstanceForFactory(a.get());
    // One removal more than there were additions: the count goes 2, 1, 0 and then stays at 0.
    CFPlugInRemoveInstanceForFactory(a.get());
    EXPECT_EQ(NIPlugInInstanceCount(a.get()), 0) << "never below zero";
}

}  // namespace
