#include "uTQHeapSetup.h"

#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The heap settings are made in the running process, once. Each case runs in a child of its own
// (forked, never started again), so that every one begins with the heap as the program finds it;
// the child's answer is the problem it found, empty when none.
namespace {

std::string inChild(const std::function<std::string()> &body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string problem = body();
        const ssize_t written = ::write(fds[1], problem.data(), problem.size());
        ::_exit(written == static_cast<ssize_t>(problem.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string problem;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        problem.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child did not end well: " + problem;
    return problem;
}

// The flags of the mapping holding `address` ("VmFlags" of /proc/self/smaps); empty when none.
std::string mappingFlags(const void *address)
{
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
            inside = a >= lo && a < hi;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.substr(8);
    }
    return {};
}

bool adviceTaken(const std::string &flags)
{
    std::istringstream words(flags);
    std::string word;
    while (words >> word)
        if (word == "hg")
            return true;
    return false;
}

// A tree of many small nodes, as a delivered index makes; the nodes' addresses go to `nodes`.
xmlDocPtr buildTree(int count, std::vector<const void *> &nodes)
{
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "photodata");
    xmlDocSetRootElement(doc, root);
    for (int i = 0; i < count; ++i) {
        xmlNodePtr item = xmlNewChild(root, nullptr, BAD_CAST "photo", BAD_CAST "P0000001.JPG");
        if (i % 997 == 0)
            nodes.push_back(item);
    }
    return doc;
}

} // namespace

// The heap takes 64 MB from the system when it grows, instead of what the one block needs.
TEST(HeapSetup, TheHeapGrowsBy64MBAtATime)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the heap is the sanitizer's own allocator's";
#endif
    const std::string problem = inChild([] {
        UseLargeHeapPages();
        if (!HeapSetupInEffect().pad)
            return std::string("the pad is not in effect");
        char *const before = static_cast<char *>(::sbrk(0));
        std::vector<void *> blocks;
        char *after = before;
        // Small blocks until the heap grows (bounded: 1 GB).
        while (after == before && blocks.size() < 65536) {
            void *block = std::malloc(16 << 10);
            if (!block)
                return std::string("out of memory");
            std::memset(block, 1, 64);
            blocks.push_back(block);
            after = static_cast<char *>(::sbrk(0));
        }
        for (void *block : blocks)
            std::free(block);
        if (after - before < (64 << 20))
            return "the heap grew by " + std::to_string(after - before) + " bytes";
        return std::string();
    });
    EXPECT_EQ(problem, "");
}

// The memory of XML trees lies in mappings advised for transparent huge pages, whether the tree
// is built by the main thread (again after its heap shrank) or by another one (which has a heap of
// its own).
TEST(HeapSetup, XmlTreesLieInMemoryAdvisedForLargePages)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the heap is the sanitizer's own allocator's";
#endif
    if (::access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0)
        GTEST_SKIP() << "the kernel has no transparent huge pages";
    const std::string problem = inChild([] {
        UseLargeHeapPages();
        if (!HeapSetupInEffect().largePages)
            return std::string("the XML allocations are not advised");
        std::string found;
        auto check = [&found](const char *who) {
            std::vector<const void *> nodes;
            xmlDocPtr doc = buildTree(200000, nodes);
            for (const void *node : nodes) {
                const std::string flags = mappingFlags(node);
                if (!adviceTaken(flags)) {
                    found += std::string(who) + ": a node lies in memory without the advice (" + flags + ")\n";
                    break;
                }
            }
            xmlFreeDoc(doc);
        };
        check("main thread");
        // The heap gives its memory back and grows again: a new mapping, advised again.
        ::malloc_trim(0);
        check("main thread, after the heap shrank");
        std::thread other([&] { check("another thread"); });
        other.join();
        return found;
    });
    EXPECT_EQ(problem, "");
}

// Heap settings chosen by whoever started the program are theirs; other settings of the C
// library do not count as such.
TEST(HeapSetup, SettingsChosenBeforeTheStartAreKept)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the heap is the sanitizer's own allocator's";
#endif
    const struct {
        const char *tunables; // nullptr: none
        bool ours;
    } cases[] = {
        {nullptr, true},
        {"", true},
        {"glibc.pthread.rseq=0", true},
        {"glibc.malloc.arena_max=2", false},
        {"glibc.pthread.rseq=0:glibc.malloc.top_pad=0", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tunables ? c.tunables : "(none)");
        const std::string problem = inChild([&c] {
            if (c.tunables)
                ::setenv("GLIBC_TUNABLES", c.tunables, 1);
            else
                ::unsetenv("GLIBC_TUNABLES");
            UseLargeHeapPages();
            const THeapSetup setup = HeapSetupInEffect();
            if (setup.pad != c.ours || setup.largePages != c.ours)
                return std::string(c.ours ? "the settings are not in effect" : "settings chosen before were overridden");
            return std::string();
        });
        EXPECT_EQ(problem, "");
    }
}
