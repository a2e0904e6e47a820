// The panel as a plug-in: factory, interface objects, Prologue, Initialize and the pane it builds, Terminate.
#include "panel_fixture.h"

namespace paneltest {
namespace {

// The UUID comes from a Create function and belongs to the caller. The tests below put it in a CF
// at once.
CFUUIDRef Uuid(const char* s) {
    CF text(Str(s));
    return CFUUIDCreateFromString(kCFAllocatorDefault, text.str());
}

using Factory = void* (*)(CFAllocatorRef, CFUUIDRef);

// Looks the factory up by name in the bundle, so a test can call it directly and not through the
// host. The bundle reference is released before returning, so the caller must keep a loaded panel
// alive for as long as it uses the pointer.
Factory FactoryOf(bool addressBook) {
    // The last argument says that the path is a directory, which a bundle is.
    CF url(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                   reinterpret_cast<const UInt8*>(BundlePath(addressBook).c_str()),
                                                   CFIndex(BundlePath(addressBook).size()), true));
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, static_cast<CFURLRef>(url.p));
    EXPECT_NE(bundle, nullptr);
    auto f = reinterpret_cast<Factory>(CFBundleGetFunctionPointerForName(bundle, CFSTR("PrintOutputPluginFactory")));
    CFRelease(bundle);
    return f;
}

TEST_F(PanelTest, FactoryRefusesOtherTypes) {
    for (bool ab : {true, false}) {
        SCOPED_TRACE(ab ? "address-book build" : "vCard build");
        pdehost::LoadError error;
        auto panel = pdehost::Panel::load(BundlePath(ab), error);
        ASSERT_TRUE(panel) << error.message;
        Factory factory = FactoryOf(ab);
        ASSERT_NE(factory, nullptr);
        // The loaded panel may already have an instance of its own, so the counts below are
        // compared with this one and not with zero.
        const CFIndex before = NIPlugInInstanceCount(panel->factoryID());
        CF moduleType(Uuid(kPMPrinterModuleTypeIDStr));
        // A valid UUID of another plug-in type and a null one are both answered with null, and
        // neither may register an instance that nobody could release.
        EXPECT_EQ(factory(kCFAllocatorDefault, static_cast<CFUUIDRef>(moduleType.p)), nullptr);
        EXPECT_EQ(factory(kCFAllocatorDefault, nullptr), nullptr);
        EXPECT_EQ(NIPlugInInstanceCount(panel->factoryID()), before);
        // The right type registers one instance, which goes with the object's last release.
        CF pdeType(Uuid(kPMPDETypeIDStr));
        // The object starts with a pointer to its function table, as COM objects do, so it is
        // handled as a pointer to a table pointer and passed to each call as the first argument.
        auto obj = static_cast<IUnknownVTbl**>(factory(kCFAllocatorDefault, static_cast<CFUUIDRef>(pdeType.p)));
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(NIPlugInInstanceCount(panel->factoryID()), before + 1);
        // Zero shows that the factory handed over exactly one reference. A second one would keep
        // the instance registered.
        EXPECT_EQ((*obj)->Release(obj), 0u);
        EXPECT_EQ(NIPlugInInstanceCount(panel->factoryID()), before);
    }
}

// Follows the reference counts of the two kinds of object the plug-in has: the one the factory
// returns, and the interface objects it gives out on a query, which are counted separately.
TEST_F(PanelTest, InterfaceQueriesAndCounts) {
    pdehost::LoadError error;
    auto panel = pdehost::Panel::load(BundlePath(true), error);
    ASSERT_TRUE(panel) << error.message;
    IUnknownVTbl** unknown = panel->unknown();
    // Starts with a value that is neither null nor a real object, so the checks show that the
    // query writes the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ((*unknown)->QueryInterface(unknown, CFUUIDGetUUIDBytes(IUnknownUUID), &out), S_OK);
    // A query for IUnknown returns the object itself with one more reference, and the two releases
    // below give back that reference and the one from AddRef, down to the host's own.
    EXPECT_EQ(out, unknown);
    EXPECT_EQ((*unknown)->AddRef(unknown), 3u);  // the host's, the query's, this one
    EXPECT_EQ((*unknown)->Release(unknown), 2u);
    EXPECT_EQ((*unknown)->Release(unknown), 1u);

    CF intfID(Uuid(kPMPDEIntfIDStr));
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ((*unknown)->QueryInterface(unknown, CFUUIDGetUUIDBytes(static_cast<CFUUIDRef>(intfID.p)), &a), S_OK);
    ASSERT_EQ((*unknown)->QueryInterface(unknown, CFUUIDGetUUIDBytes(static_cast<CFUUIDRef>(intfID.p)), &b), S_OK);
    EXPECT_NE(a, b);  // a new interface object per query

    CF other(Uuid(kPMPrinterModuleIntfIDStr));
    // Set to a non-null value again: a failed query must clear the caller's pointer and not leave
    // the old value in it.
    out = reinterpret_cast<void*>(1);
    // 0x80000004 is the value that CFPlugIn's COM header gives E_NOINTERFACE. It differs from the
    // 0x80004002 used on Windows.
    EXPECT_EQ((*unknown)->QueryInterface(unknown, CFUUIDGetUUIDBytes(static_cast<CFUUIDRef>(other.p)), &out),
              static_cast<HRESULT>(0x80000004));
    EXPECT_EQ(out, nullptr);

    auto* header = static_cast<PMPlugInHeaderInterface*>(a);
    // The table pointer is kept in a local variable because Release sets the interface pointer to
    // null, after which the table can no longer be reached through it.
    const PMPlugInHeader* h = header->vtable;
    // Filled with nines so that a field GetAPIVersion leaves alone would fail the checks.
    PMPlugInAPIVersion v{9, 9, 9, 9};
    EXPECT_EQ(h->GetAPIVersion(header, &v), noErr);
    EXPECT_EQ(v.buildVersionMajor, 1u);
    EXPECT_EQ(v.buildVersionMinor, 0u);
    EXPECT_EQ(v.baseVersionMajor, 1u);
    EXPECT_EQ(v.baseVersionMinor, 0u);
    // Count 2: Release clears the caller's pointer and leaves the object alive for the other holder.
    EXPECT_EQ(h->Retain(header), noErr);
    PMPlugInHeaderInterface* first = header;
    EXPECT_EQ(h->Release(&first), noErr);
    EXPECT_EQ(first, nullptr);
    // The object must still answer here: two references were held, and only one has been given up
    // through first.
    EXPECT_EQ(header->vtable->GetAPIVersion(header, &v), noErr);
    EXPECT_EQ(h->Release(&header), noErr);
    auto* second = static_cast<PMPlugInHeaderInterface*>(b);
    const PMPlugInHeader* h2 = second->vtable;
    // A null object, a pointer to null and a null pointer are all accepted with noErr, so a caller
    // may release a pointer that an earlier Release has already cleared.
    EXPECT_EQ(h2->Retain(nullptr), noErr);
    PMPlugInHeaderInterface* none = nullptr;
    EXPECT_EQ(h2->Release(&none), noErr);
    EXPECT_EQ(h2->Release(nullptr), noErr);
    h2->Release(&second);
}

TEST_F(PanelTest, PrologueGivesThePanelsFrame) {
    for (bool ab : {true, false}) {
        SCOPED_TRACE(ab ? "address-book build" : "vCard build");
        // The last argument stops after Prologue, so these values must be there before Initialize
        // has built any control.
        Opened p(ab, {{"Output", 1}}, false);
        ASSERT_EQ(p.prologue, noErr);
        EXPECT_EQ(p.d().title(), "Send Fax");
        EXPECT_EQ(p.d().optionKind(), "com.norvane.print.pde.ZqKDOutputKind");
        EXPECT_EQ(p.d().creator(), 0x66787064u);
        EXPECT_EQ(p.d().maxH(), 150u);
        EXPECT_EQ(p.d().maxV(), 373u);
        // The two builds have different identifiers, while the title, option kind, creator and
        // size are the same for both.
        EXPECT_EQ(p.panel->identifier(), ab ? "com.norvane.print.pde.faxoutput-pde" : "com.norvane.print.pde.faxoutput-pde-p");
        EXPECT_EQ(p.d().table().Open(p.d().context()), noErr);
        EXPECT_EQ(p.d().table().Close(p.d().context()), noErr);
        // Open and Close do nothing visible here beyond checking the context, and a missing one
        // gives the same -9530 as a failed Prologue.
        EXPECT_EQ(p.d().table().Open(nullptr), -9530);
        EXPECT_EQ(p.d().table().Close(nullptr), -9530);
    }
}

TEST_F(PanelTest, PrologueFailures) {
    pdehost::LoadError error;
    auto panel = pdehost::Panel::load(BundlePath(true), error);
    ASSERT_TRUE(panel) << error.message;
    // Prologue has to switch resource files to reach its own. Each path through it, failing or
    // not, must put this one back, or the host would go on reading resources from the panel's
    // file.
    const SInt16 current = CurResFile();
    // No memory for the context.
    {
        PMPDEContext context = nullptr;
        // When even the context cannot be allocated, Prologue must leave the caller's variables
        // alone, so the title keeps this text.
        CFStringRef title = CFSTR("untouched");
        NIFailNthAllocation(1);
        EXPECT_EQ(panel->table().Prologue(&context, nullptr, nullptr, &title, nullptr, nullptr), -9530);
        // The failure is switched off before the checks, which allocate memory themselves.
        NIResetAllocationSeam();
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(pdehost::utf8(title), "untouched");
    }
    // Every allocation of Prologue failing in turn: the first two are the context and the identifier it finds its
    // bundle by (so the resource map cannot open); later ones only cost the title. Either way nothing leaks and the
    // current resource file is what it was.
    for (long n = 2; n <= 12; ++n) {
        SCOPED_TRACE(n);
        PMPDEContext context = nullptr;
        CFStringRef title = nullptr;
        NIFailNthAllocation(n);
        const OSStatus s = panel->table().Prologue(&context, nullptr, nullptr, &title, nullptr, nullptr);
        NIResetAllocationSeam();
        EXPECT_EQ(CurResFile(), current);
        if (n == 2) {
            EXPECT_EQ(s, -9530);
        }
        // A failed Prologue leaves the context null, so there is nothing to terminate. A
        // successful one needs its Terminate, or each round would leak a context.
        if (s != noErr) {
            EXPECT_EQ(s, -9530);
            EXPECT_EQ(context, nullptr);
        } else {
            EXPECT_EQ(panel->table().Terminate(context, noErr), noErr);
        }
        // The title belongs to the caller in both outcomes, also when Prologue returned an error.
        CFRelease(title);
    }
    EXPECT_EQ(CurResFile(), current);
}

// Initialize must check its arguments before it builds anything. The control and handler counts
// show that neither of the two failed calls left something behind in the host's window.
TEST_F(PanelTest, InitializeWithoutSessionBuildsNothing) {
    pdehost::LoadError error;
    auto panel = pdehost::Panel::load(BundlePath(true), error);
    ASSERT_TRUE(panel);
    pdehost::Dialog dialog(*panel, {{"Output", 1}});
    ASSERT_EQ(dialog.prologue(), noErr);
    // Taken after Prologue, so that the comparison below covers Initialize alone.
    const UInt32 handlers = NIGetApplicationHandlerCount();
    PMPDEFlags flags = 0;
    EXPECT_EQ(panel->table().Initialize(dialog.context(), &flags, nullptr, dialog.pane(), nullptr), -9530);
    EXPECT_EQ(panel->table().Initialize(nullptr, &flags, nullptr, dialog.pane(), dialog.session()), -9530);
    EXPECT_EQ(NIGetWindowControls(dialog.window(), nullptr, 0), 1u);  // the pane alone
    EXPECT_EQ(NIGetApplicationHandlerCount(), handlers);
    EXPECT_EQ(NIGetTrackingHandlerCount(dialog.window()), 0u);
}

TEST_F(PanelTest, InitializeWithoutJobTemplate) {
    pdehost::LoadError error;
    auto panel = pdehost::Panel::load(BundlePath(true), error);
    ASSERT_TRUE(panel);
    pdehost::Dialog dialog(*panel, {});
    ASSERT_EQ(dialog.prologue(), noErr);
    PMPrintSession empty = nullptr;
    ASSERT_EQ(NIPrintSessionCreate(&empty), noErr);
    PMPDEFlags flags = 0;
    // The session is real but was created empty. The error met while looking for the job template
    // is passed on as it is and not turned into -9530.
    EXPECT_EQ(panel->table().Initialize(dialog.context(), &flags, nullptr, dialog.pane(), empty), -30891);
    NIPrintSessionRelease(empty);
}

// Checks what Initialize builds before the user has touched anything, for both builds: the state
// of the controls, the columns of the list, the embedding in the pane and the handlers on the
// window.
TEST_F(PanelTest, ControlsStartInPrinterMode) {
    for (bool ab : {true, false}) {
        SCOPED_TRACE(ab ? "address-book build" : "vCard build");
        Opened p(ab);
        ASSERT_EQ(p.initialize, noErr);
        pdehost::Dialog& d = p.d();
        // The red warning texts: hidden, pure red, left-justified, their title as text.
        for (SInt16 id : {5034, 5035, 5036, 5037}) {
            ControlRef c = d.control(id);
            ASSERT_NE(c, nullptr) << id;
            EXPECT_FALSE(IsControlVisible(c));
            ControlFontStyleRec style{};
            ASSERT_EQ(GetControlData(c, 0, kControlFontStyleTag, sizeof style, &style, nullptr), noErr);
            // The flags say which fields of the style count. Without these two the colour and
            // justification would be stored but ignored.
            EXPECT_TRUE(style.flags & kControlUseForeColorMask);
            EXPECT_TRUE(style.flags & kControlUseJustMask);
            EXPECT_EQ(style.foreColor.red, 65535);
            EXPECT_EQ(style.foreColor.green, 0);
            EXPECT_EQ(style.foreColor.blue, 0);
            EXPECT_EQ(style.just, teFlushLeft);
            Str255 title;
            GetControlTitle(c, title);
            // A Str255 keeps its length in the first byte, so the text starts at title + 1 and has
            // title[0] characters.
            EXPECT_EQ(d.text(c), std::string(reinterpret_cast<char*>(title + 1), title[0]));
            EXPECT_FALSE(d.text(c).empty());
        }
        // Popups: Output 1 of 1..2; the Select popup only in the address-book build.
        EXPECT_EQ(GetControl32BitValue(p.output()), 1);
        EXPECT_EQ(GetControl32BitMinimum(p.output()), 1);
        EXPECT_EQ(GetControl32BitMaximum(p.output()), 2);
        EXPECT_TRUE(IsControlVisible(p.output()));
        EXPECT_TRUE(IsControlActive(p.output()));
        if (ab) {
            ASSERT_NE(p.select(), nullptr);
            EXPECT_EQ(GetControl32BitValue(p.select()), 1);
            EXPECT_EQ(GetControl32BitMaximum(p.select()), 2);
            // Control 5029 exists only in the address-book build and 5033 only in the other, so
            // exactly one of them is found in each.
            EXPECT_NE(d.control(5029), nullptr);
            EXPECT_EQ(d.control(5033), nullptr);
        } else {
            EXPECT_EQ(p.select(), nullptr);
            EXPECT_EQ(d.control(5029), nullptr);
            EXPECT_NE(d.control(5033), nullptr);
        }
        // Printer output to start with: the fax controls are inactive, Delete too.
        for (ControlRef c : {p.field(), p.list(), p.add(), ab ? d.control(5029) : d.control(5033)})
            EXPECT_FALSE(IsControlActive(c));
        // Delete is shown but inactive, since it has no use in printer mode and the list is empty.
        EXPECT_TRUE(IsControlVisible(p.del()));
        EXPECT_FALSE(IsControlActive(p.del()));
        // The labels show their titles.
        for (SInt16 id : {5030, 5031, 5032}) {
            EXPECT_TRUE(IsControlVisible(d.control(id)));
            EXPECT_FALSE(d.text(d.control(id)).empty());
        }
        // The field: empty, at its place, no key filter until the first key.
        EXPECT_EQ(d.text(p.field()), "");
        EXPECT_EQ(NIGetKeyFilter(p.field()), nullptr);
        // The list: two columns, names then numbers.
        ASSERT_EQ(NIGetDataBrowserColumnCount(p.list()), 2u);
        DataBrowserListViewColumnDesc name{}, number{};
        ASSERT_TRUE(NIGetDataBrowserColumn(p.list(), 0, &name));
        ASSERT_TRUE(NIGetDataBrowserColumn(p.list(), 1, &number));
        EXPECT_EQ(name.propertyDesc.propertyID, pdehost::kNameColumn);
        EXPECT_EQ(number.propertyDesc.propertyID, pdehost::kNumberColumn);
        EXPECT_EQ(name.headerBtnDesc.minimumWidth, 120);
        EXPECT_EQ(name.headerBtnDesc.maximumWidth, 180);
        EXPECT_EQ(number.headerBtnDesc.minimumWidth, 300);
        EXPECT_EQ(number.headerBtnDesc.maximumWidth, 400);
        EXPECT_EQ(pdehost::utf8(name.headerBtnDesc.titleString), "Name");
        EXPECT_EQ(pdehost::utf8(number.headerBtnDesc.titleString), "Fax Number");
        EXPECT_TRUE(d.items().empty());
        // Everything sits in the pane; the handlers are in place.
        std::vector<ControlRef> all(NIGetWindowControls(d.window(), nullptr, 0));
        NIGetWindowControls(d.window(), all.data(), UInt32(all.size()));
        // The pane itself is counted. The builds swap 5029 for 5033, so the one control of
        // difference is the Select popup.
        EXPECT_EQ(all.size(), ab ? 15u : 14u);
        for (ControlRef c : all)
            if (c != d.pane()) {
                // A control left outside the pane would not be hidden or moved together with it.
                EXPECT_TRUE(NIControlIsEmbeddedIn(c, d.pane()));
            }
        EXPECT_EQ(NIGetTrackingHandlerCount(d.window()), 1u);
        EXPECT_EQ(NIGetReceiveHandlerCount(d.window()), 1u);
    }
}

TEST_F(PanelTest, ColumnTitlesInRegion14) {
    NISetRegionCode(14);
    Opened p(true);
    // Set back as soon as the panel is open and before the first ASSERT, because an early return
    // would carry the region over into later tests. The column titles are therefore those chosen
    // while the panel was being built.
    NISetRegionCode(0);
    ASSERT_EQ(p.initialize, noErr);
    DataBrowserListViewColumnDesc name{}, number{};
    ASSERT_TRUE(NIGetDataBrowserColumn(p.list(), 0, &name));
    ASSERT_TRUE(NIGetDataBrowserColumn(p.list(), 1, &number));
    EXPECT_EQ(pdehost::utf8(name.headerBtnDesc.titleString), "Name");
    EXPECT_EQ(pdehost::utf8(number.headerBtnDesc.titleString), "Fax Number");
}

TEST_F(PanelTest, TemplateDefaultsSetThePopups) {
    {
        // A template without any defaults gives 1 in both popups, printer output and home fax.
        Opened p(true, {});
        ASSERT_EQ(p.initialize, noErr);
        EXPECT_EQ(GetControl32BitValue(p.output()), 1);
        EXPECT_EQ(GetControl32BitValue(p.select()), 1);
    }
    {
        // Output keeps the template's default while the print settings have none; the read of the settings that
        // Initialize ends with sets Select to home fax when they have no Select.
        Opened p(true, {{"Output", 2}, {"Select", 2}, {"support1200", 7}});
        ASSERT_EQ(p.initialize, noErr);
        EXPECT_EQ(GetControl32BitValue(p.output()), 2);
        EXPECT_EQ(GetControl32BitValue(p.select()), 1);
    }
    {
        // This build has no Select popup, so the Select default has nothing to set and must not
        // make Initialize fail.
        Opened p(false, {{"Output", 2}, {"Select", 2}});
        ASSERT_EQ(p.initialize, noErr);
        EXPECT_EQ(GetControl32BitValue(p.output()), 2);
    }
}

TEST_F(PanelTest, TerminateLeavesNothingBehind) {
    // Counted before the panel exists, so that the comparison after Terminate covers all that
    // Initialize installed for the application.
    const UInt32 handlers = NIGetApplicationHandlerCount();
    {
        Opened p(true);
        ASSERT_EQ(p.initialize, noErr);
        EXPECT_EQ(NIGetApplicationHandlerCount(), handlers + 1);
        p.fax();
        p.addTyped("111");
        p.addTyped("222");
        // The window belongs to the dialog and outlives Terminate, so its handler counts can still
        // be read afterwards. Handlers left on it would be called with a context that is gone.
        WindowRef w = p.d().window();
        EXPECT_EQ(p.d().terminate(), noErr);
        EXPECT_EQ(NIGetApplicationHandlerCount(), handlers);
        EXPECT_EQ(NIGetTrackingHandlerCount(w), 0u);
        EXPECT_EQ(NIGetReceiveHandlerCount(w), 0u);
        // The list's items were ours: they are gone with the table (the leak check of the run sees the rest).
        EXPECT_TRUE(p.d().items().empty());
    }
    // A new panel in the same process starts empty and counts from the start.
    Opened again(true);
    ASSERT_EQ(again.initialize, noErr);
    EXPECT_TRUE(again.lines().empty());
    again.fax();
    again.addTyped("333");
    EXPECT_EQ(again.numbers(), std::vector<std::string>{"333"});
    // A null context is refused, and the panel that is still open keeps its own context for its
    // regular end.
    EXPECT_EQ(again.d().table().Terminate(nullptr, noErr), -9530);
}

// The title stays the same, and the value follows the current output mode, so it must change as
// soon as fax is chosen. The leading spaces are part of the expected text.
TEST_F(PanelTest, SummaryText) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    std::string title, value;
    EXPECT_EQ(p.d().summary(&title, &value), noErr);
    EXPECT_EQ(title, " Print Output");
    EXPECT_EQ(value, " Printer");
    p.fax();
    EXPECT_EQ(p.d().summary(&title, &value), noErr);
    EXPECT_EQ(value, " Facsimile");
    // Non-null start values show that both results are cleared even when the context is missing,
    // so a host that ignores the error does not release a wild pointer.
    CFArrayRef t = reinterpret_cast<CFArrayRef>(1), v = reinterpret_cast<CFArrayRef>(1);
    EXPECT_EQ(p.d().table().GetSummaryText(nullptr, &t, &v), -9530);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(v, nullptr);
    // The first allocation succeeds and the second fails. The call returns memFullErr, -108, and
    // must not hand out a title array when there is no value to go with it.
    NIFailNthAllocation(2);
    EXPECT_EQ(p.d().table().GetSummaryText(p.d().context(), &t, &v), -108);
    NIResetAllocationSeam();
    EXPECT_EQ(t, nullptr);
}

TEST_F(PanelTest, AddressBookButtonLaunchesTheAddressBook) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    // Control 5029 is the button of the address-book build. It is clicked in fax mode because it
    // is inactive while the printer is chosen.
    NIClickControl(p.d().control(5029), 0);
    ASSERT_EQ(NIGetLaunchCount(), 1u);
    CF path(NICopyLaunchedPath(0));
    EXPECT_EQ(pdehost::utf8(path.str()), "/Applications/Address Book.app");
}

TEST_F(PanelTest, JapaneseInputSwitchesTheKeyboard) {
    Opened p(true);
    ASSERT_EQ(p.initialize, noErr);
    p.fax();
    p.type("1");
    // The first key is typed with another input language, so the keyboard must be left alone. The
    // count of 1 further down therefore comes from the second key.
    EXPECT_EQ(NIGetKeyScriptCount(), 0u);
    NISetTextInputLanguage(langJapanese);
    p.type("2");
    EXPECT_EQ(NIGetKeyScriptCount(), 1u);
    // Both the keyboard layout and its icon are expected to carry the same ID, so the menu bar
    // would show the layout in use.
    EXPECT_EQ(GetScriptVariable(smSystemScript, smScriptKeys), 16385);
    EXPECT_EQ(GetScriptVariable(smSystemScript, smScriptIcon), 16385);
    // The switch must not swallow the key that caused it: "2" still arrives after "1".
    EXPECT_EQ(p.d().text(p.field()), "12");
}

}  // namespace
}  // namespace paneltest
