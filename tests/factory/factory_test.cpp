// The factory, IUnknown object and interface table of the real module bundles, loaded through CFPlugIn (dlopen).
#include "platform/PrintSystem.h"
#include "platform/TestSeams.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Loads each printer-module bundle through CFPlugIn, asks its factory for objects and checks their
// reference counts, error results and function table. Factory loads a bundle for each test and
// compares the factory's instance count with zero before and after. Interface builds on it by also
// holding an IUnknown object and the interface queried from it. The allocation seam is shared
// state: a test resets it, runs one call to count allocations, then makes each of them fail in
// turn. Objects must be released before the final count is read.
struct CFDeleter {
    void operator()(const void* p) const { CFRelease(p); }
};
template <class T>
using CFPtr = std::unique_ptr<std::remove_pointer_t<T>, CFDeleter>;

// The caller owns the returned UUID under the Core Foundation create rule, so the callers here
// wrap it in CFPtr. The temporary string can be released at once because the UUID is built from
// its parsed value.
CFUUIDRef uuid(const char* text) {
    CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    CFUUIDRef u = CFUUIDCreateFromString(nullptr, s);
    CFRelease(s);
    return u;
}

// One bundle, loaded once per process as the print system would.
struct Loaded {
    CFPlugInRef plugIn = nullptr;
    CFUUIDRef factory = nullptr;  // borrowed from the plug-in's registration

    explicit Loaded(const std::string& name) {
        std::string path = std::string(NI_BUNDLE_DIR) + "/" + name + ".plugin";
        // The length passed is the byte count of the path without its terminator, and the last
        // argument marks the URL as a directory, which a bundle is.
        CFPtr<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), true));
        plugIn = CFPlugInCreate(nullptr, url.get());
        CFPtr<CFUUIDRef> type(uuid(kPMPrinterModuleTypeIDStr));
        CFPtr<CFArrayRef> factories(CFPlugInFindFactoriesForPlugInTypeInPlugIn(type.get(), plugIn));
        // A factory is taken only when exactly one is registered for the type; with none or
        // several the field stays null and the fixture's assertion stops the test. The retain
        // keeps the UUID valid after the array is released at the end of the constructor, and the
        // destructor balances it.
        if (CFArrayGetCount(factories.get()) == 1)
            factory = static_cast<CFUUIDRef>(CFRetain(CFArrayGetValueAtIndex(factories.get(), 0)));
    }
    ~Loaded() {
        CFRelease(factory);
        CFRelease(plugIn);
    }
};

class Factory : public ::testing::TestWithParam<const char*> {
protected:
    // The seam is reset before loading so that a failure armed earlier cannot strike while the
    // bundle opens. The zero count gives each test a known start, which lets the tests expect
    // absolute values such as 1 after one create.
    void SetUp() override {
        NIResetAllocationSeam();
        bundle_ = std::make_unique<Loaded>(GetParam());
        ASSERT_NE(bundle_->plugIn, nullptr);
        ASSERT_NE(bundle_->factory, nullptr);
        ASSERT_EQ(NIPlugInInstanceCount(bundle_->factory), 0);
    }
    // The count is read while bundle_ still holds the factory UUID; the bundle itself goes away
    // later, with the fixture.
    void TearDown() override {
        NIResetAllocationSeam();
        EXPECT_EQ(NIPlugInInstanceCount(bundle_->factory), 0) << "an instance stayed registered";
    }

    // Gives null when the factory refuses the type or fails. Otherwise the caller holds one
    // reference and must release it, or TearDown reports the instance as still registered.
    IUnknownVTbl** create(const char* type) {
        CFPtr<CFUUIDRef> t(uuid(type));
        return static_cast<IUnknownVTbl**>(CFPlugInInstanceCreate(nullptr, bundle_->factory, t.get()));
    }

    static HRESULT query(IUnknownVTbl** unknown, const char* iid, void** out) {
        CFPtr<CFUUIDRef> i(uuid(iid));
        return (*unknown)->QueryInterface(unknown, CFUUIDGetUUIDBytes(i.get()), out);
    }

    // Takes a ready-made UUID, so that a test can build it before arming the allocation seam and
    // keep that work out of the measured call.
    static HRESULT query(IUnknownVTbl** unknown, CFUUIDRef iid, void** out) {
        return (*unknown)->QueryInterface(unknown, CFUUIDGetUUIDBytes(iid), out);
    }

    CFIndex registered() const { return NIPlugInInstanceCount(bundle_->factory); }

    std::unique_ptr<Loaded> bundle_;
};

TEST_P(Factory, RefusesTheDialogExtensionTypeAndRegistersNothing) {
    EXPECT_EQ(create(kPMPDETypeIDStr), nullptr);
    EXPECT_EQ(registered(), 0);
    EXPECT_EQ(create("00000000-0000-0000-0000-000000000000"), nullptr);
    EXPECT_EQ(registered(), 0);
}

TEST_P(Factory, IUnknownReferencesKeepTheInstanceRegisteredUntilTheLastRelease) {
    IUnknownVTbl** unknown = create(kPMPrinterModuleTypeIDStr);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(registered(), 1);

    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(query(unknown, IUnknownUUID, &a), S_OK);
    ASSERT_EQ(query(unknown, IUnknownUUID, &b), S_OK);
    EXPECT_EQ(a, unknown);
    EXPECT_EQ(b, unknown);

    // The create gave one reference and the two queries one each, making three, so the releases
    // return 2, 1 and 0. The instance count stays at 1 until the last of them, since it counts
    // objects and not references.
    EXPECT_EQ((*unknown)->Release(unknown), 2u);
    EXPECT_EQ((*unknown)->Release(unknown), 1u);
    EXPECT_EQ(registered(), 1);
    EXPECT_EQ((*unknown)->Release(unknown), 0u);
    EXPECT_EQ(registered(), 0);
}

TEST_P(Factory, AddRefCountsAndNullObjectsGiveZero) {
    IUnknownVTbl** unknown = create(kPMPrinterModuleTypeIDStr);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ((*unknown)->AddRef(unknown), 2u);
    // The null calls go through the same table but must leave this object alone: its count is 2
    // before them, and the releases that follow still return 1 and 0.
    EXPECT_EQ((*unknown)->AddRef(nullptr), 0u);
    EXPECT_EQ((*unknown)->Release(nullptr), 0u);
    EXPECT_EQ((*unknown)->Release(unknown), 1u);
    EXPECT_EQ((*unknown)->Release(unknown), 0u);
}

TEST_P(Factory, UnknownInterfaceGivesNoInterfaceAndNull) {
    IUnknownVTbl** unknown = create(kPMPrinterModuleTypeIDStr);
    ASSERT_NE(unknown, nullptr);
    // Starting from a non-null value proves that QueryInterface itself writes null on failure.
    void* out = reinterpret_cast<void*>(0x1);
    // HRESULT is signed, so the cast lets the code be compared with an unsigned literal.
    EXPECT_EQ(static_cast<UInt32>(query(unknown, kPMPDEIntfIDStr, &out)), 0x80000004u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ((*unknown)->Release(unknown), 0u);
}

class Interface : public Factory {
protected:
    void SetUp() override {
        Factory::SetUp();
        unknown_ = create(kPMPrinterModuleTypeIDStr);
        ASSERT_NE(unknown_, nullptr);
        void* out = nullptr;
        ASSERT_EQ(query(unknown_, kPMPrinterModuleIntfIDStr, &out), S_OK);
        intf_ = static_cast<PMPlugInHeaderInterface*>(out);
        ASSERT_NE(intf_, nullptr);
    }
    // Both references must be gone before the base class checks the instance count. Release
    // through &intf_ also nulls the pointer, so a test that has already released the interface is
    // skipped here.
    void TearDown() override {
        if (intf_) intf_->vtable->Release(&intf_);
        if (unknown_) (*unknown_)->Release(unknown_);
        Factory::TearDown();
    }
    // Views the interface's table as the full PMProcs structure, whose start is the header's own
    // table.
    const PMProcs& procs() const { return *reinterpret_cast<const PMProcs*>(intf_->vtable); }

    IUnknownVTbl** unknown_ = nullptr;
    PMPlugInHeaderInterface* intf_ = nullptr;
};

TEST_P(Interface, GetAPIVersionReportsOneZeroOneZero) {
    // The fields start at 9, a value none of the checks expects, so a field left unwritten shows
    // up.
    PMPlugInAPIVersion v{9, 9, 9, 9};
    EXPECT_EQ(intf_->vtable->GetAPIVersion(intf_, &v), noErr);
    EXPECT_EQ(v.buildVersionMajor, 1u);
    EXPECT_EQ(v.buildVersionMinor, 0u);
    EXPECT_EQ(v.baseVersionMajor, 1u);
    EXPECT_EQ(v.baseVersionMinor, 0u);
}

TEST_P(Interface, ReleaseOfARetainedInterfaceClearsTheCallersPointerAndKeepsTheObject) {
    // Release nulls only the pointer whose address it receives, so this second pointer is needed
    // to reach the object afterwards. Retain raises the references to two, and each pointer then
    // gives up one.
    PMPlugInHeaderInterface* copy = intf_;
    EXPECT_EQ(intf_->vtable->Retain(intf_), noErr);
    EXPECT_EQ(intf_->vtable->Release(&intf_), noErr);
    EXPECT_EQ(intf_, nullptr);
    // Still alive: the remaining reference works and its release frees it (the sanitizer checks both).
    PMPlugInAPIVersion v{};
    EXPECT_EQ(copy->vtable->GetAPIVersion(copy, &v), noErr);
    EXPECT_EQ(v.buildVersionMajor, 1u);
    EXPECT_EQ(copy->vtable->Release(&copy), noErr);
    EXPECT_EQ(copy, nullptr);
}

TEST_P(Interface, ReleaseOfNothingIsNothingToDo) {
    PMPlugInHeaderInterface* none = nullptr;
    EXPECT_EQ(intf_->vtable->Release(&none), noErr);
    EXPECT_EQ(intf_->vtable->Release(nullptr), noErr);
    EXPECT_EQ(intf_->vtable->Retain(nullptr), noErr);
}

TEST_P(Interface, EachRequestMakesItsOwnObject) {
    void* second = nullptr;
    ASSERT_EQ(query(unknown_, kPMPrinterModuleIntfIDStr, &second), S_OK);
    ASSERT_NE(second, nullptr);
    // Both objects are alive here, so different addresses mean different objects and not reused
    // memory.
    EXPECT_NE(second, intf_);
    auto* s = static_cast<PMPlugInHeaderInterface*>(second);
    s->vtable->Release(&s);
}

TEST_P(Interface, TableHoldsFourteenSlotsWithImageAccessEmpty) {
    const PMProcs& p = procs();
    // Fixes the layout at compile time: the loop below reads the structure as a plain array of 14
    // pointers, which holds only without extra members or padding.
    static_assert(sizeof(PMProcs) == 14 * sizeof(void*));
    EXPECT_EQ(reinterpret_cast<const void*>(&p), reinterpret_cast<const void*>(intf_->vtable));
    const void* const* slots = reinterpret_cast<const void* const*>(&p);
    for (int i = 0; i < 14; ++i) {
        if (i == 10)
            EXPECT_EQ(slots[i], nullptr) << "ImageAccess";
        else
            EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
}

TEST_P(Factory, ShortMemoryInTheFactoryGivesNullAndRegistersNothing) {
    // Count the allocations of one successful call, then fail each of them in turn.
    NIResetAllocationSeam();
    IUnknownVTbl** ok = create(kPMPrinterModuleTypeIDStr);
    ASSERT_NE(ok, nullptr);
    // Read before the release, so the number covers the create call alone.
    const long n = NIAllocationCount();
    (*ok)->Release(ok);
    ASSERT_GT(n, 0);
    for (long i = 1; i <= n; ++i) {
        NIFailNthAllocation(i);
        IUnknownVTbl** u = create(kPMPrinterModuleTypeIDStr);
        // Disarmed before anything else runs, so that the release and checks below work with
        // normal allocation.
        NIResetAllocationSeam();
        // An unexpected object is still released, otherwise it would upset the count in every
        // later round.
        if (u) {
            ADD_FAILURE() << "allocation " << i << " failed but the factory succeeded";
            (*u)->Release(u);
        }
        EXPECT_EQ(registered(), 0) << "allocation " << i;
    }
}

TEST_P(Factory, ShortMemoryInQueryInterfaceIsReportedNotHandedOutAsSuccess) {
    IUnknownVTbl** unknown = create(kPMPrinterModuleTypeIDStr);
    ASSERT_NE(unknown, nullptr);
    CFPtr<CFUUIDRef> iid(uuid(kPMPrinterModuleIntfIDStr));
    NIResetAllocationSeam();
    void* ok = nullptr;
    ASSERT_EQ(query(unknown, iid.get(), &ok), S_OK);
    const long n = NIAllocationCount();
    static_cast<PMPlugInHeaderInterface*>(ok)->vtable->Release(reinterpret_cast<PMPlugInHeaderInterface**>(&ok));
    for (long i = 1; i <= n; ++i) {
        NIFailNthAllocation(i);
        void* out = reinterpret_cast<void*>(0x1);
        HRESULT hr = query(unknown, iid.get(), &out);
        NIResetAllocationSeam();
        // The result must be the out-of-memory code and not merely some failure, with the 0x1
        // placed in out replaced by null.
        EXPECT_EQ(static_cast<UInt32>(hr), static_cast<UInt32>(E_OUTOFMEMORY)) << "allocation " << i;
        EXPECT_EQ(out, nullptr) << "allocation " << i;
    }
    // A return of 0 shows that neither the successful query nor the failed ones left a reference
    // on the object.
    EXPECT_EQ((*unknown)->Release(unknown), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bundles, Factory, ::testing::Values("printmod-qnmini", "printmod-qnmini-jp"));
// Interface inherits the fixture but not the tests of Factory, so it needs its own instantiation
// over the same bundles.
INSTANTIATE_TEST_SUITE_P(Bundles, Interface, ::testing::Values("printmod-qnmini", "printmod-qnmini-jp"));

// Both bundles are loaded at the same time, so their factories must have different UUIDs to be
// told apart within one process.
TEST(FactoryIdentity, EachDeliverableRegistersItsOwnFactory) {
    Loaded a("printmod-qnmini");
    Loaded b("printmod-qnmini-jp");
    ASSERT_NE(a.factory, nullptr);
    ASSERT_NE(b.factory, nullptr);
    EXPECT_FALSE(CFEqual(a.factory, b.factory));
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(CFPlugInGetBundle(a.plugIn)), CFSTR("printmod-qnmini")));
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(CFPlugInGetBundle(b.plugIn)), CFSTR("printmod-qnmini-jp")));
    // Instances are counted per factory.
    CFPtr<CFUUIDRef> type(uuid(kPMPrinterModuleTypeIDStr));
    auto* u = static_cast<IUnknownVTbl**>(CFPlugInInstanceCreate(nullptr, a.factory, type.get()));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(NIPlugInInstanceCount(a.factory), 1);
    EXPECT_EQ(NIPlugInInstanceCount(b.factory), 0);
    (*u)->Release(u);
    EXPECT_EQ(NIPlugInInstanceCount(a.factory), 0);
}

}  // namespace
