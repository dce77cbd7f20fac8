// Heap settings for the programs that build large XML trees (the import's check, conversion and
// site data of thousands of files).
#pragma once

// A generous pad for the C library's heap and large pages for the XML trees, set in the running
// program (no second start): the heap takes 64 MB from the system at a time (mallopt), and the
// memory libxml2 and libxslt allocate lies in heap regions advised for transparent huge pages, so
// a tree of a hundred megabytes is touched in 2 MB pages rather than tens of thousands of 4 KB
// ones, each a page fault. Called first thing in main, before any XML is parsed. Does nothing
// when whoever started the program chose heap settings of their own (GLIBC_TUNABLES names
// glibc.malloc settings) and in sanitizer builds, whose allocator is the sanitizer's.
void UseLargeHeapPages();

// What UseLargeHeapPages put in effect.
struct THeapSetup {
    bool pad = false;        // the 64 MB heap pad
    bool largePages = false; // the XML allocations go through the large-page advice
};
THeapSetup HeapSetupInEffect();
