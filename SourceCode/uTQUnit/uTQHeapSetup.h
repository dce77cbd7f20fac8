// Heap settings for the programs that build large XML trees (the import's check, conversion and
// site data of thousands of files).
#pragma once

// Large pages and a generous pad for the C library's heap: a tree of a hundred megabytes is
// then touched in 2 MB pages rather than tens of thousands of 4 KB ones, each a page fault. The
// C library reads these settings only when a program starts, so the program is started again in
// place, once, with the same arguments (argv as given to main, before anything else is done).
// Returns when the settings are in effect, when they were chosen before the start (the
// environment names them) or when they cannot be had; the program then runs with the heap as it is.
void UseLargeHeapPages(char **argv);
