// Loading the survey-table library as the CAD application does: with dlopen, binding the
// exported classes and table part search functions; nothing else is exported.
#include "CDialog.h"
#include "CadHeadlessUi.h"
#include "VCdb.h"

#include "LoadedLibrary.h"

#include "TestSupport.h"

#include <dlfcn.h>

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// The library under test, opened with dlopen.
class Library : public cadtest::LoadedLibrary {
public:
    Library() : LoadedLibrary(DREVO_LIBRARY_PATH) {}
};

TEST(DrevoLoad, ExportsTheTablesAndSearchFunctionsOnly)
{
    Library lib;
    ASSERT_NE(lib.handle(), nullptr) << ::dlerror();
    for (const char *name : {
             "_ZN7VZahTblC1EPK11CEnvironObjPK7CJknManiP7VCdbGrp",
             "_ZN8VInsyTblC1EPK11CEnvironObjPK7CJknManP7VCdbGrp",
             "_ZN8VConvTblC1EPK11CEnvironObjPK7CJknMan",
             "_ZN8VPtIfTblC1EPK11CEnvironObjPK7CJknMan",
             "_ZN8VKkIfTblC1EPK11CEnvironObjPK7CJknMan",
             "_ZN7VMenTblC1EjPjP11CEnvironObjP7CJknMani",
             "_ZN7VQskTblC1EPK11CEnvironObj",
             "_ZN7VQskTblC1EPK11CEnvironObjPK7CJknMan",
             "_ZN7VTatTblC1EP11CEnvironObjP7CJknMan",
             "_ZTV7VZahTbl",
             "_ZTI7VQskTbl",
             "_Z11GetQskPartsP4VCdbjP8VCdbBuff",
             "_Z11SrchQskKkNoP4VCdbRK3VPt",
             "_Z11SrchQskKkNoP8VCdbSrchP4VCdbRK3VPt",
             "_Z10GetQskKkNoP9VCdbParts",
             "_Z12SrchQskPartsP4VCdbRK3VPtP8VCdbBuff",
             "_Z12SrchZahPartsP4VCdbRK5VPolyP8VCdbBuff",
             "_Z13SrchInsyPartsP8VCdbSrchP4VCdbRK3VPtP8VCdbBuff",
             "_Z9GetZahCutP9VCdbPartsPiS1_",
             "_Z10GetInsyCutP9VCdbPartsPiS1_",
             "_Z10GetZahAreaP9VCdbPartsP5VPoly",
             "_Z10GetQskTypeP9VCdbParts",
             "_Z15GetInsyCutStartP9VCdbParts",
             "_Z12GetZahCutEndP9VCdbParts",
         })
        EXPECT_NE(lib.symbol(name), nullptr) << name;
    // Dialogs, resources, helpers and library template instances stay inside.
    for (const char *name : {"_ZN12QskFormatDlg7OnZahyoEv", "_ZN8DrevoRes6ModuleEv",
                             "_ZN5Drevo12FormatNumStrEPKcR7CStringij", "_ZN14FormatCheckDlgC1ERK7CStringP4CWnd",
                             "_ZN18FormatPreviewFrame8OnCreateEv"})
        EXPECT_EQ(lib.symbol(name), nullptr) << name;
}

TEST(DrevoLoad, BoundSearchFunctionReadsATag)
{
    Library lib;
    ASSERT_NE(lib.handle(), nullptr) << ::dlerror();
    using Fn = unsigned (*)(VCdbParts *);
    auto getKkNo = reinterpret_cast<Fn>(lib.symbol("_Z10GetQskKkNoP9VCdbParts"));
    ASSERT_NE(getKkNo, nullptr);
    VCdbParts part(VCDB_PARTS, 0);
    EXPECT_EQ(getKkNo(&part), 0u);
    int data[4] = {12, 0, 0, -1};
    part.SetNamedData(CString::FromUtf8("SVC 求積表"), data, sizeof data);
    EXPECT_EQ(getKkNo(&part), 12u);
}

// The demo host loads the library, builds a coordinate list and an area computation table from
// the demo job through the exported constructors, draws them and prints texts and tag data. The
// job's figures, by hand: the concave parcel (0,0) (10,0) (10,10) (5,2) (0,10) is 60.00 by
// coordinates (double area 120); by triangles 49.9997 + 19.9999 + 50.0000 = 119.9996, 59.99; the
// parcel with K7 (no coordinates) has no area and the totals over it are blank; K1 to K2 is
// 1 km north and 1 mm west, 0°00'00" to the second; K8 lies 1,000,000,000.000 north.
TEST(DrevoLoad, DemoHostDrawsTheSurveyTablesOfAJob)
{
    const QString demo = korvel::test::fixturePath("cadtables/demo");
    QProcess host;
    host.start(CADHOST_DEMO_PATH, {DREVO_LIBRARY_PATH, demo + "/survey.job", demo + "/formats"});
    ASSERT_TRUE(host.waitForFinished(korvel::test::hungRunBoundMs()));
    const QString out = QString::fromUtf8(host.readAllStandardOutput());
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    EXPECT_EQ(out, QString::fromUtf8(korvel::test::readFile(demo + "/expected.txt")));

    // Without a job: the usage line and status 2.
    QProcess usage;
    usage.start(CADHOST_DEMO_PATH, {DREVO_LIBRARY_PATH});
    ASSERT_TRUE(usage.waitForFinished(korvel::test::hungRunBoundMs()));
    EXPECT_EQ(usage.exitCode(), 2);
    EXPECT_TRUE(usage.readAllStandardError().startsWith("usage: cadhost_demo"));
}

} // namespace
