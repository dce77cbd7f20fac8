#include "uTQThrowSite.h"

#include <dlfcn.h>
#include <cstdint>
#include <cstdlib>

namespace {

struct ThrowRecord {
    const void *object = nullptr;
    const void *site = nullptr;
};

constexpr int kRecords = 8;
thread_local ThrowRecord t_records[kRecords];
thread_local int t_next = 0;

using CxaThrow = void (*)(void *, void *, void (*)(void *));

CxaThrow realCxaThrow()
{
    static const CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return real;
}

quint32 relativeToModule(const void *site)
{
    if (!site)
        return 0;
    Dl_info info{};
    const auto address = reinterpret_cast<std::uintptr_t>(site);
    if (dladdr(site, &info) == 0 || !info.dli_fbase)
        return static_cast<quint32>(address);
    return static_cast<quint32>(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

} // namespace

// Every "throw" of the program passes here first: note the site, then throw as usual through
// the C++ runtime's own function. The parameter types are those the compiler declares for it.
extern "C" [[noreturn]] void __cxa_throw(void *object, void *type, void (*destroy)(void *))
{
    ThrowRecord &record = t_records[t_next];
    record.object = object;
    // The call returns to just after the call instruction; step back into the throwing code.
    record.site = static_cast<const char *>(__builtin_return_address(0)) - 1;
    t_next = (t_next + 1) % kRecords;
    const CxaThrow real = realCxaThrow();
    if (!real)
        std::abort();
    real(object, type, destroy);
    __builtin_unreachable();
}

quint32 ThrowSiteOffset(const void *exceptionObject)
{
    const int last = (t_next + kRecords - 1) % kRecords;
    for (int i = 0; i < kRecords; ++i) {
        const ThrowRecord &record = t_records[(last - i + kRecords) % kRecords];
        if (exceptionObject && record.object == exceptionObject)
            return relativeToModule(record.site);
    }
    return relativeToModule(t_records[last].site);
}
