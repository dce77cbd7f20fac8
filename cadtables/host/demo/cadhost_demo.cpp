// Demo CAD host: loads an extension library at run time and binds its exports by name as the CAD
// application binds them. With the layer library a scripted user adds a layer and confirms the
// switch dialog; with the survey-table library a coordinate list and an area computation table
// are built from a job file, drawn, and their texts and tag data printed.
// Usage: cadhost_demo [path of liblayer.so]
//        cadhost_demo <path of libDrevo.so> <job file> <format folder>
#include "CDialog.h"
#include "CFile.h"
#include "CadHeadlessUi.h"
#include "CadText.h"
#include "SurveyCond.h"
#include "SurveyDb.h"
#include "VCadLayer.h"
#include "VCdb.h"
#include "VQskTbl.h"
#include "VZahTbl.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Members of the layer table bound by their symbol names; "this" is the first argument.
using CtorFn = void (*)(void *);
using DtorFn = void (*)(void *);
using CountFn = int (*)(const void *);
using NameFn = int (*)(const void *, int, char *);
using SwFn = int (*)(const void *, int, unsigned char *);
using WriteFn = int (*)(const void *, CFile *);
using DialogFn = int (*)(CWnd *, VCadLayer *);

std::string defaultLibrary()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "liblayer.so";
    std::string exe(buf, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1) + "liblayer.so";
}

template <typename Fn>
Fn bind(void *lib, const char *name)
{
    return reinterpret_cast<Fn>(::dlsym(lib, name));
}

// Survey-table members bound by their symbol names; "this" is the first argument. The tables
// are destroyed and drawn through their virtual operations, as the CAD application does.
const char *const kZahCtorName = "_ZN7VZahTblC1EPK11CEnvironObjPK7CJknManiP7VCdbGrp";
using ZahCtorFn = void (*)(void *, const CEnvironObj *, const CJknMan *, int, VCdbGrp *);
using ZahTitleFn = int (*)(void *);
using ZahMainFn = int (*)(void *, int, int *);
using QskCtorFn = void (*)(void *, const CEnvironObj *, const CJknMan *);
using QskFrameFn = int (*)(void *, int);
using QskParcelFn = int (*)(void *, int, int);

// Prints the parts a table drew: each part's tag data (ints), its texts and symbols (an empty
// text as "(blank)") and the number of its lines.
void printParts(const VCdbBuff &parts, const char *tagUtf8)
{
    const std::string tag = CadText::ToSjis(tagUtf8);
    for (int i = 0; i < parts.Count(); ++i) {
        const VCdbParts *part = parts.At(i);
        int size = 0;
        const int *data = static_cast<const int *>(part->GetNamedData(tag.c_str(), &size));
        std::printf("part %d: %s", i + 1, tagUtf8);
        for (int k = 0; data && k < size / static_cast<int>(sizeof(int)); ++k)
            std::printf(" %d", data[k]);
        std::printf("\n");
        int lines = 0;
        for (int c = 0; c < part->ChildCount(); ++c) {
            const VCdbParts *e = part->Child(c);
            if (e->Kind() == VCDB_LINE) {
                ++lines;
                continue;
            }
            const std::string text = CadText::ToUtf8(e->Text().str());
            std::printf("  %s %.2f %.2f %s\n", e->Kind() == VCDB_SYMBOL ? "symbol" : "text", e->Pos().x, e->Pos().y,
                        text.empty() ? "(blank)" : text.c_str());
        }
        std::printf("  lines: %d\n", lines);
    }
}

// Conditions of the demo job: coordinates and lengths to the millimetre, heights to the
// centimetre, angles to the second.
CJknMan demoConditions()
{
    CJknMan j;
    j.SetRound(0x30001, 17, CRound(3, CRound::HalfUp, 1));
    j.SetRound(0x30001, 18, CRound(3, CRound::HalfUp, 1));
    j.SetRound(0x30001, 33, CRound(2, CRound::HalfUp, 1));
    j.SetRound(0x30001, 49, CRound(3, CRound::HalfUp, 1));
    CRound angle(0, CRound::HalfUp, 1);
    angle.SetAngle(true);
    j.SetRound(0x30001, 97, angle);
    return j;
}

// Builds and draws a coordinate list of every point of the job and an area computation table of
// every parcel (triangle-family parcels by the triangle method).
int surveyTables(void *lib, const char *job, const char *formats)
{
    auto zahCtor = bind<ZahCtorFn>(lib, kZahCtorName);
    auto zahTitle = bind<ZahTitleFn>(lib, "_ZN7VZahTbl13AddTitleFrameEv");
    auto zahMain = bind<ZahMainFn>(lib, "_ZN7VZahTbl12AddMainFrameEiPi");
    auto qskCtor = bind<QskCtorFn>(lib, "_ZN7VQskTblC1EPK11CEnvironObjPK7CJknMan");
    auto qskTitle = bind<QskFrameFn>(lib, "_ZN7VQskTbl10AddHyoudaiEi");
    auto qskParcel = bind<QskParcelFn>(lib, "_ZN7VQskTbl10AddHonhyouEii");
    auto qskTotals = bind<QskFrameFn>(lib, "_ZN7VQskTbl9AddGoukeiEi");
    if (!zahCtor || !zahTitle || !zahMain || !qskCtor || !qskTitle || !qskParcel || !qskTotals) {
        std::fprintf(stderr, "missing export in the survey-table library\n");
        return 3;
    }
    CEnvironObj env;
    if (!env.LoadJob(job)) {
        std::fprintf(stderr, "cannot read the job file %s\n", job);
        return 2;
    }
    env.SetFolder(CADENV_FORMAT_ROOT, CString(formats));
    const CJknMan jkn = demoConditions();
    const ZahyoDB *points = env.GetZahyoDB();
    const LandDB *land = env.GetLandDB();

    std::vector<int> numbers;
    for (int n = 1; static_cast<int>(numbers.size()) < points->Count() && n < 100000; ++n)
        if (points->Get(n))
            numbers.push_back(n);

    bool ok = true;
    VCdbBuff drawn;
    {
        alignas(VZahTbl) unsigned char storage[sizeof(VZahTbl)];
        zahCtor(storage, &env, &jkn, 0, nullptr);
        auto *table = reinterpret_cast<VTableBase *>(storage);
        ok = zahTitle(storage) == 1 && zahMain(storage, static_cast<int>(numbers.size()), numbers.data()) == 1 && ok;
        ok = table->GetData(&drawn, nullptr, 0.0, 0.0, 1) == 1 && ok;
        std::printf("coordinate list: %d points, %d parts\n", static_cast<int>(numbers.size()), drawn.Count());
        printParts(drawn, "SVC 座標表");
        table->~VTableBase();
    }
    drawn.Clear();
    {
        alignas(VQskTbl) unsigned char storage[sizeof(VQskTbl)];
        qskCtor(storage, &env, &jkn);
        auto *table = reinterpret_cast<VTableBase *>(storage);
        ok = qskTitle(storage, 0) == 1 && ok;
        for (int parcel = 1; parcel <= land->GetCount(); ++parcel)
            ok = qskParcel(storage, parcel, land->IsTriangle(parcel) ? 1 : 0) == 1 && ok;
        ok = qskTotals(storage, 0) == 1 && ok;
        ok = table->GetData(&drawn, nullptr, 0.0, 0.0, 1) == 1 && ok;
        std::printf("area computation table: %d parcels, %d parts\n", land->GetCount(), drawn.Count());
        printParts(drawn, "SVC 求積表");
        table->~VTableBase();
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string path = argc > 1 ? argv[1] : defaultLibrary();
    void *lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), ::dlerror());
        return 2;
    }
    if (::dlsym(lib, kZahCtorName)) {
        if (argc < 4) {
            std::fprintf(stderr, "usage: cadhost_demo %s <job file> <format folder>\n", path.c_str());
            ::dlclose(lib);
            return 2;
        }
        const int status = surveyTables(lib, argv[2], argv[3]);
        ::dlclose(lib);
        return status;
    }

    auto ctor = bind<CtorFn>(lib, "_ZN9VCadLayerC1Ev");
    auto dtor = bind<DtorFn>(lib, "_ZN9VCadLayerD1Ev");
    auto count = bind<CountFn>(lib, "_ZNK9VCadLayer11GetLayerNumEv");
    auto name = bind<NameFn>(lib, "_ZNK9VCadLayer12GetLayerNameEiPc");
    auto sw = bind<SwFn>(lib, "_ZNK9VCadLayer10GetLayerSwEiPh");
    auto write = bind<WriteFn>(lib, "_ZNK9VCadLayer5WriteEP5CFile");
    auto layerAdd = bind<DialogFn>(lib, "LayerAdd");
    auto layerSwChg = bind<DialogFn>(lib, "LayerSwChg");
    if (!ctor || !dtor || !count || !name || !sw || !write || !layerAdd || !layerSwChg) {
        std::fprintf(stderr, "missing export in %s\n", path.c_str());
        ::dlclose(lib);
        return 3;
    }

    // The user types a layer name into the add dialog and presses OK, then confirms the switch dialog.
    auto ui = std::make_shared<CadHeadlessUi>();
    const std::string newName = CadText::ToSjis("道路中心線");
    ui->OnDialog(19000, [&](CDialog &dlg) {
        dlg.UserTypeText(19000, newName.c_str());
        dlg.UserClick(IDOK);
    });
    ui->OnDialog(19001, [](CDialog &dlg) { dlg.UserClick(IDOK); });
    CadSetUi(ui);

    alignas(VCadLayer) unsigned char storage[sizeof(VCadLayer)];
    ctor(storage);
    auto *table = reinterpret_cast<VCadLayer *>(storage);
    int added = layerAdd(nullptr, table);
    int switched = layerSwChg(nullptr, table);
    std::printf("LayerAdd: %d\nLayerSwChg: %d\nlayers: %d\n", added, switched, count(storage));
    for (int i = 0; i < count(storage); ++i) {
        char buf[VCadLayer::NameBufferSize];
        unsigned char on = 0;
        name(storage, i, buf);
        sw(storage, i, &on);
        std::printf("%d: %s (%u)\n", i + 1, CadText::ToUtf8(buf).c_str(), static_cast<unsigned>(on));
    }
    CMemFile block;
    int written = write(storage, &block);
    std::printf("block: %d, %zu bytes\n", written, block.Data().size());
    bool ok = added == 1 && switched == 1 && count(storage) == 1 && written == 1 && block.Data().size() == 268;
    dtor(storage);
    CadSetUi(nullptr);
    ::dlclose(lib);
    return ok ? 0 : 1;
}
