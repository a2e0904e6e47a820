// Helpers of the entry-point tests: owned CF references, job tickets, a bundle of our own in a temporary folder, and
// an engine stand-in that records what the entry points ask of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "BuildConfig.h"
#include "Exception.h"
#include "PrivateData.h"
#include "entrypoints.h"
#include "nvEngine.h"
#include "nvTickets.h"
#include "platform/ResourceMap.h"
#include "platform/TestSeams.h"

namespace entrytest {

struct CFDeleter {
    void operator()(const void* p) const { CFRelease(p); }
};
template <class T>
using CFPtr = std::unique_ptr<std::remove_pointer_t<T>, CFDeleter>;

inline CFPtr<CFStringRef> str(const std::string& utf8) {
    return CFPtr<CFStringRef>(CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8));
}

inline std::string utf8(CFTypeRef s) {
    if (s == nullptr) return "<null>";
    if (CFGetTypeID(s) != CFStringGetTypeID()) return "<not a string>";
    auto cf = static_cast<CFStringRef>(s);
    std::vector<char> b(std::size_t(CFStringGetLength(cf)) * 3 + 1);
    return CFStringGetCString(cf, b.data(), CFIndex(b.size()), kCFStringEncodingUTF8) ? b.data() : "<unconvertible>";
}

inline SInt32 sint32(CFTypeRef n) {
    SInt32 v = 0;
    if (n == nullptr || CFGetTypeID(n) != CFNumberGetTypeID()) return -999999;
    CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt32Type, &v);
    return v;
}

inline std::vector<SInt32> sint32s(CFArrayRef a) {
    std::vector<SInt32> out;
    for (CFIndex i = 0; a != nullptr && i < CFArrayGetCount(a); ++i) out.push_back(sint32(CFArrayGetValueAtIndex(a, i)));
    return out;
}

inline std::vector<std::string> strings(CFArrayRef a) {
    std::vector<std::string> out;
    for (CFIndex i = 0; a != nullptr && i < CFArrayGetCount(a); ++i) out.push_back(utf8(CFArrayGetValueAtIndex(a, i)));
    return out;
}

struct TicketDeleter {
    void operator()(PMTicketRef t) const { PMTicketRelease(t); }
};
using TicketPtr = std::unique_ptr<std::remove_pointer_t<PMTicketRef>, TicketDeleter>;
struct TemplateDeleter {
    void operator()(PMTemplateRef t) const {
        PMTemplateRef p = t;
        PMTemplateDelete(&p);
    }
};
using TemplatePtr = std::unique_ptr<std::remove_pointer_t<PMTemplateRef>, TemplateDeleter>;

inline const CFStringRef kClient = CFSTR("entry-test");

// A job ticket as the print system hands it to BeginJob: a document ticket with the input format, and a print-
// settings ticket with the module's keys and a paper-info ticket (US Letter without margins).
class JobTicket {
public:
    explicit JobTicket(const char* format = "application/vnd.apple.printing-raster") {
        PMTicketRef t = nullptr;
        EXPECT_EQ(PMTicketCreate(nullptr, kPMJobTicket, &t), noErr);
        job_.reset(t);
        EXPECT_EQ(PMTicketCreate(nullptr, kPMDocumentTicket, &t), noErr);
        document_.reset(t);
        EXPECT_EQ(PMTicketCreate(nullptr, kPMPrintSettingsTicket, &t), noErr);
        settings_.reset(t);
        EXPECT_EQ(PMTicketCreate(nullptr, kPMPaperInfoTicket, &t), noErr);
        paper_.reset(t);
        const PMRect letter = {0, 0, 792, 612};
        PMTicketSetPMRect(paper_.get(), kClient, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"), &letter,
                          false);
        PMTicketSetPMRect(paper_.get(), kClient, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"), &letter,
                          false);
        PMTicketSetTicket(settings_.get(), paper_.get(), 0);
        PMTicketSetTicket(job_.get(), document_.get(), 0);
        PMTicketSetTicket(job_.get(), settings_.get(), 0);
        if (format != nullptr) setFormat(format);
    }
    PMTicketRef get() const { return job_.get(); }
    void setFormat(const std::string& format) {
        PMTicketSetCFString(document_.get(), kClient, CFSTR("com.apple.print.DocumentTicket.PMDocPMInputFormat"),
                            str(format).get(), false);
    }
    void set(CFStringRef key, SInt32 value) { PMTicketSetSInt32(settings_.get(), kClient, key, value, false); }
    void set(CFStringRef key, CFTypeRef value) { PMTicketSetItem(settings_.get(), kClient, key, value, false); }

private:
    TicketPtr job_, document_, settings_, paper_;
};

// Bundles of our own in a temporary folder of the test process, on the bundle search path. The platform keeps a
// bundle it has found for the rest of the process, so a bundle is made once per identifier and folder, and each
// test that makes it again starts from an empty resources folder. Tests write the resources they need into it.
class TestBundle {
public:
    TestBundle() { NISetBundleSearchPath(searchPath().c_str()); }
    TestBundle(const TestBundle&) = delete;
    TestBundle& operator=(const TestBundle&) = delete;

    // Makes the bundle (Info.plist, an empty resource map) in the given folder below the process's folder.
    std::string make(const std::string& identifier, const std::string& subfolder = "") {
        const std::string folder = subfolder.empty() ? root() : root() + "/" + subfolder;
        path_ = folder + "/" + identifier + ".plugin";
        identifier_ = identifier;
        std::error_code ec;
        std::filesystem::remove_all(resources(), ec);
        std::filesystem::create_directories(resources());
        std::ofstream(path_ + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "<key>CFBundleIdentifier</key><string>"
            << identifier << "</string>\n</dict>\n</plist>\n";
        writeResourceMap({});
        if (!subfolder.empty() && searchPath().find(":" + folder) == std::string::npos) {
            searchPath() += ":" + folder;
        }
        NISetBundleSearchPath(searchPath().c_str());
        return path_;
    }
    static const std::string& root() {
        static const Folder folder;
        return folder.path;
    }
    std::string path() const { return path_; }
    std::string resources() const { return path_ + "/Contents/Resources"; }

    void writeFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(resources() + "/" + name, std::ios::binary) << bytes;
    }
    void removeFile(const std::string& name) const {
        std::error_code ec;
        std::filesystem::remove_all(resources() + "/" + name, ec);
    }
    // The resource map with these 'posx' resources (id -> bytes).
    void writeResourceMap(const std::map<SInt16, std::vector<std::uint8_t>>& papers) const {
        ni::ResourceMapBuilder b;
        for (const auto& [id, bytes] : papers) b.add(kPaperResourceType, id, bytes);
        EXPECT_TRUE(b.write(resources() + "/" + identifier_ + ".rsrc"));
    }

private:
    struct Folder {
        std::string path;
        Folder() {
            char pattern[] = "/tmp/ni-entry-XXXXXX";
            const char* made = ::mkdtemp(pattern);
            path = made != nullptr ? made : "/tmp/ni-entry";
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static std::string& searchPath() {
        static std::string path = root();
        return path;
    }
    std::string path_, identifier_;
};

inline const char* kGoodProfileList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>PMColorDeviceDefaultProfileID</key><integer>7</integer>"
    "<key>PMColorDeviceProfiles</key><array>"
    "<dict><key>PMColorDeviceProfileID</key><integer>7</integer>"
    "<key>PMColorDeviceProfileName</key><string>Plain</string></dict>"
    "</array></dict></plist>\n";

// Records the engine calls of the entry points; each can be made to fail or to raise.
struct FakeEngine {
    struct Call {
        std::string what;
        SInt32 paperType = 0;
        SInt32 quality = 0;
    };
    std::vector<Call> calls;
    OSStatus startResult = noErr, pageResult = noErr, stopResult = noErr;
    FAILCode startRaise = 0, pageRaise = 0, stopRaise = 0;
    bool leaveEngineOnStart = false;  // start stores a dummy engine pointer in the context

    static FakeEngine*& current() {
        static FakeEngine* engine = nullptr;
        return engine;
    }
    FakeEngine() {
        current() = this;
        static const nvEngineProcs procs = {
            [](PMContext c, PMJobContext, SInt32 paperType, SInt32 quality) -> OSStatus {
                FakeEngine& e = *current();
                e.calls.push_back({"start", paperType, quality});
                if (e.leaveEngineOnStart) nvContext(c)->engineNCL = reinterpret_cast<TEngineNCL*>(&e);
                if (e.startRaise) _raiseException(e.startRaise);
                return e.startResult;
            },
            [](PMContext, PMJobContext, PMTicketRef, PMJobStreamGetNextBandProcPtr) -> OSStatus {
                FakeEngine& e = *current();
                e.calls.push_back({"page"});
                if (e.pageRaise) _raiseException(e.pageRaise);
                return e.pageResult;
            },
            [](PMContext c) -> OSStatus {
                FakeEngine& e = *current();
                e.calls.push_back({"stop"});
                if (e.stopRaise) _raiseException(e.stopRaise);
                nvContext(c)->engineNCL = nullptr;
                return e.stopResult;
            },
            [](PMContext c) {
                current()->calls.push_back({"dispose"});
                nvContext(c)->engineNCL = nullptr;
            },
        };
        nvSetEngineProcsForTesting(&procs);
    }
    ~FakeEngine() {
        nvSetEngineProcsForTesting(nullptr);
        current() = nullptr;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Call& c : calls) out.push_back(c.what);
        return out;
    }
};

// Makes one configuration current for the life of the object.
class UseConfiguration {
public:
    explicit UseConfiguration(const BuildConfiguration& c) : previous_(CurrentBuildConfiguration()) {
        SelectBuildConfiguration(c);
    }
    explicit UseConfiguration(const char* name) : UseConfiguration(*FindBuildConfiguration(name)) {}
    ~UseConfiguration() { SelectBuildConfiguration(previous_); }

private:
    const BuildConfiguration& previous_;
};

// Makes a configuration current under another bundle identifier, for tests that need a bundle of their own.
class UseIdentifier {
public:
    UseIdentifier(const char* configuration, const char* identifier)
        : config_(Renamed(configuration, identifier)), use_(config_) {}

private:
    static BuildConfiguration Renamed(const char* configuration, const char* identifier) {
        BuildConfiguration c = *FindBuildConfiguration(configuration);
        c.bundleIdentifier = identifier;
        return c;
    }
    BuildConfiguration config_;
    UseConfiguration use_;
};

// A module context made by Initialize on an I/O stand-in, freed by Terminate.
class Context {
public:
    explicit Context(ni::IOStandIn& io) {
        const PMIOProcs procs = io.procs();
        EXPECT_EQ(Initialize(nullptr, io.jobContext(), &procs, nullptr, &context_), noErr);
    }
    ~Context() { Terminate(&context_, nullptr); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    PMContext get() const { return context_; }
    PrivateData& data() const { return *nvContext(context_); }

private:
    PMContext context_ = nullptr;
};

}  // namespace entrytest
