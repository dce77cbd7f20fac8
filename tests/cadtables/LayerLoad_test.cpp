// Loading the layer library as the CAD application does: with dlopen, binding the exported
// names, and through the demo host program.
#include "CDialog.h"
#include "CadHeadlessUi.h"

#include "LoadedLibrary.h"
#include "TestSupport.h"

#include <dlfcn.h>

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// The library under test, opened with dlopen.
class Library : public cadtest::LoadedLibrary {
public:
    // LAYER_LIBRARY_PATH is supplied by the build. The base class opens it with RTLD_NOW |
    // RTLD_LOCAL, so unresolved symbols fail the load at once.
    Library() : LoadedLibrary(LAYER_LIBRARY_PATH) {}
};

TEST(LayerLoad, ExportsOnlyTheListedNames)
{
    Library lib;
    // dlerror gives the loader's reason when the open failed.
    ASSERT_NE(lib.handle(), nullptr) << ::dlerror();
    // These are the four C entry points and the mangled C++ symbols the host binds by name.
    // symbol() returns null for any name the library does not export.
    for (const char *name : {"LayerAdd", "LayerDelete", "LayerNameChg", "LayerSwChg", "_ZN9VCadLayerC1Ev",
                             "_ZN9VCadLayer4ReadEP5CFile", "_ZNK9VCadLayer5WriteEP5CFile", "_ZN11AddLayerDlgC1EP4CWnd",
                             "_ZN11AddLayerDlg11OnCheckmodeEv", "_ZN11AddLayerDlg17GetThisMessageMapEv"})
        EXPECT_NE(lib.symbol(name), nullptr) << name;
    // The other dialogs and the resource table stay inside the library.
    for (const char *name : {"_ZN11DelLayerDlg4OnOKEv", "_ZN15ChgLayerNameDlg9OnReplaceEv", "_ZN8LayerRes6ModuleEv"})
        EXPECT_EQ(lib.symbol(name), nullptr) << name;
}

TEST(LayerLoad, ExportedSwitchFunctionRunsItsDialog)
{
    Library lib;
    ASSERT_NE(lib.handle(), nullptr) << ::dlerror();
    using Fn = int (*)(CWnd *, void *);
    auto layerSwChg = reinterpret_cast<Fn>(lib.symbol("LayerSwChg"));
    ASSERT_NE(layerSwChg, nullptr);
    auto ui = std::make_shared<CadHeadlessUi>();
    CadSetUi(ui);
    ui->OnDialog(19001, [](CDialog &dlg) { dlg.UserClick(IDOK); });
    // The dialog runs even with a null table and reports OK as 1.
    EXPECT_EQ(layerSwChg(nullptr, nullptr), 1);
    EXPECT_EQ(ui->DialogsShown(), std::vector<int>{19001});
    CadSetUi(nullptr);
}

TEST(LayerLoad, DemoHostLoadsTheLibraryAndAddsALayer)
{
    QProcess demo;
    // The demo host is given the library path as its only argument. The wait is bounded so a hung
    // host fails the test instead of stalling it.
    demo.start(CADHOST_DEMO_PATH, {LAYER_LIBRARY_PATH});
    ASSERT_TRUE(demo.waitForFinished(korvel::test::hungRunBoundMs()));
    QString out = QString::fromUtf8(demo.readAllStandardOutput());
    EXPECT_EQ(demo.exitCode(), 0) << out.toStdString() << demo.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("LayerAdd: 1")) << out.toStdString();
    EXPECT_TRUE(out.contains("1: 道路中心線 (1)")) << out.toStdString();
    EXPECT_TRUE(out.contains("block: 1, 268 bytes")) << out.toStdString();

    QProcess missing;
    missing.start(CADHOST_DEMO_PATH, {"/nonexistent/liblayer.so"});
    ASSERT_TRUE(missing.waitForFinished(korvel::test::hungRunBoundMs()));
    // When the library cannot be loaded, the host exits with code 2.
    EXPECT_EQ(missing.exitCode(), 2);
}

} // namespace
