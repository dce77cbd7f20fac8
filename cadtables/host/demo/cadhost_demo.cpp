// Demo CAD host: loads the layer library at run time, binds its exports by name as the CAD
// application binds them, and lets a scripted user add a layer and confirm the switch dialog.
// Usage: cadhost_demo [path of liblayer.so]
#include "CDialog.h"
#include "CFile.h"
#include "CadHeadlessUi.h"
#include "CadText.h"
#include "VCadLayer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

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

} // namespace

int main(int argc, char **argv)
{
    std::string path = argc > 1 ? argv[1] : defaultLibrary();
    void *lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), ::dlerror());
        return 2;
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
