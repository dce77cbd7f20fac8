#include "uTQHeapSetup.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Huge pages where the system grants them on request (transparent huge pages in "madvise" or
// "always" mode; without them the setting does nothing) and 64 MB taken from the system at a time.
constexpr const char kHeapTunables[] = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864";
// Set for the second start: the C library may drop the settings from the environment (a program
// with raised rights), and the program must not start itself again and again. It carries the
// settings the program was started with ("=" and their text, or "-" for none), which the second
// start puts back, so that the programs it starts in turn get the environment it was given.
constexpr const char kRestartedMark[] = "KORVEL_HEAP_SET";

} // namespace

void UseLargeHeapPages(char **argv)
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!argv || !argv[0])
        return;
    if (const char *mark = std::getenv(kRestartedMark)) {
        // Started again: the heap has its settings; the environment goes back to what it was.
        if (mark[0] == '=')
            setenv("GLIBC_TUNABLES", mark + 1, 1);
        else if (mark[0] == '-')
            unsetenv("GLIBC_TUNABLES");
        unsetenv(kRestartedMark);
        return;
    }
    const char *current = std::getenv("GLIBC_TUNABLES");
    if (current && std::strstr(current, "glibc.malloc."))
        return; // the heap settings were chosen by whoever started the program
    const std::string previous = current ? current : "";
    const std::string tunables = previous.empty() ? std::string(kHeapTunables) : previous + ":" + kHeapTunables;
    const std::string mark = current ? "=" + previous : std::string("-");
    if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0 || setenv(kRestartedMark, mark.c_str(), 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    // Not started again: on with the heap as it is, and the environment as it was.
    if (current)
        setenv("GLIBC_TUNABLES", previous.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
    unsetenv(kRestartedMark);
#else
    (void)argv;
#endif
}
