#include "uTQHeapSetup.h"

#include <libxml/xmlmemory.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

THeapSetup g_inEffect;

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

constexpr int kTopPad = 64 << 20;
constexpr std::uintptr_t kLargePage = 2 << 20;
// A block this large may be a mapping of its own (the C library's least threshold for that): it
// is advised by itself when it spans large pages, and never taken for a heap region.
constexpr std::size_t kOwnMappingSize = 128 << 10;

struct TRange {
    std::uintptr_t lo = 0;
    std::uintptr_t hi = 0;
    bool holds(std::uintptr_t a) const { return a >= lo && a < hi; }
};

// The classic heap (the main thread's, grown and shrunk at the program break): its start, and the
// break up to which it is advised. A heap that shrinks and grows again is a new mapping without
// the advice, so it is advised again whenever the break has moved past that point.
std::atomic<std::uintptr_t> g_heapLo{0};
std::atomic<std::uintptr_t> g_heapAdvisedHi{0};

// Other heap regions advised so far (a region that has gone stays listed: its address then only
// goes without advice). Each thread remembers the last few it met, so the lock is taken only when a
// block lies in a region the thread has not met yet.
std::mutex g_lock;
std::vector<TRange> g_advised;
constexpr unsigned kThreadRanges = 4;
thread_local TRange t_ranges[kThreadRanges];
thread_local unsigned t_nextRange = 0;

// The anonymous writable mapping holding `a`, extended over the inaccessible reservation right
// after it (where a thread's heap grows), from /proc/self/maps; empty when there is none.
TRange heapMappingOf(std::uintptr_t a)
{
    TRange found;
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return found;
    char line[512];
    bool extending = false;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long lo = 0, hi = 0, offset = 0, inode = 0;
        char perms[8] = {};
        char device[16] = {};
        char path[2] = {};
        const int fields = std::sscanf(line, "%lx-%lx %7s %lx %15s %lu %1s", &lo, &hi, perms, &offset, device, &inode, path);
        if (fields < 6)
            continue;
        // Anonymous, or the classic heap ("[heap]"): no file behind it.
        const bool anonymous = inode == 0 && (fields == 6 || path[0] == '[');
        if (extending) {
            if (lo == found.hi && anonymous && std::strncmp(perms, "---p", 4) == 0)
                found.hi = hi;
            break;
        }
        if (a >= lo && a < hi) {
            if (!anonymous || perms[0] != 'r' || perms[1] != 'w')
                break;
            found = {lo, hi};
            extending = true;
        }
    }
    std::fclose(maps);
    return found;
}

void adviseRange(std::uintptr_t lo, std::uintptr_t hi)
{
    if (hi > lo)
        ::madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_HUGEPAGE);
}

// Puts the heap region of a block the XML library just got under the large-page advice, once.
void advise(void *block, std::size_t size) noexcept
{
    if (!block)
        return;
    const auto a = reinterpret_cast<std::uintptr_t>(block);
    if (size >= kOwnMappingSize) {
        if (size >= 2 * kLargePage)
            adviseRange((a + kLargePage - 1) & ~(kLargePage - 1), (a + size) & ~(kLargePage - 1));
        return;
    }
    const std::uintptr_t heapLo = g_heapLo.load(std::memory_order_relaxed);
    const auto brk = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if (heapLo && a >= heapLo && a < brk) {
        const std::uintptr_t advisedHi = g_heapAdvisedHi.load(std::memory_order_relaxed);
        if (a < advisedHi && advisedHi <= brk)
            return;
        adviseRange(heapLo, brk);
        g_heapAdvisedHi.store(brk, std::memory_order_relaxed);
        return;
    }
    if (heapLo && brk < g_heapAdvisedHi.load(std::memory_order_relaxed))
        g_heapAdvisedHi.store(brk, std::memory_order_relaxed); // shrunk: what grows again is new
    for (const TRange &r : t_ranges)
        if (r.holds(a))
            return;
    TRange region;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (const TRange &r : g_advised)
            if (r.holds(a)) {
                region = r;
                break;
            }
        if (!region.hi) {
            region = heapMappingOf(a);
            if (region.hi)
                adviseRange(region.lo, region.hi);
            else // not a heap of the C library's (another allocator): not looked up again
                region = {a & ~std::uintptr_t(4095), (a & ~std::uintptr_t(4095)) + 4096};
            if (g_advised.size() >= 4096)
                g_advised.clear();
            g_advised.push_back(region);
        }
    }
    t_ranges[t_nextRange++ % kThreadRanges] = region;
}

void *xmlHeapMalloc(std::size_t size)
{
    void *block = std::malloc(size);
    advise(block, size);
    return block;
}

void *xmlHeapRealloc(void *old, std::size_t size)
{
    void *block = std::realloc(old, size);
    advise(block, size);
    return block;
}

char *xmlHeapStrdup(const char *text)
{
    char *copy = ::strdup(text);
    if (copy)
        advise(copy, std::strlen(copy) + 1);
    return copy;
}

#endif

} // namespace

void UseLargeHeapPages()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (g_inEffect.pad || g_inEffect.largePages)
        return;
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc."))
        return; // the heap settings were chosen by whoever started the program
    g_inEffect.pad = ::mallopt(M_TOP_PAD, kTopPad) == 1;
    // Where the classic heap starts; it is advised when the first XML block lands in it. Blocks
    // beyond it are looked up where they lie.
    const auto brk = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const TRange heap = brk > 0 ? heapMappingOf(brk - 1) : TRange();
    if (heap.hi == brk && heap.lo < brk)
        g_heapLo.store(heap.lo);
    g_inEffect.largePages = xmlGcMemSetup(std::free, xmlHeapMalloc, xmlHeapMalloc, xmlHeapRealloc, xmlHeapStrdup) == 0;
#endif
}

THeapSetup HeapSetupInEffect() { return g_inEffect; }
