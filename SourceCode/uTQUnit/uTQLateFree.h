// Freeing large things off the thread that lets go of them: one process-wide thread frees what it
// is handed, in order, and the process exit leaves what is not yet freed to the exit itself.
#pragma once

#include <functional>

// Runs `free` on the freeing thread (started on first use) and returns at once. What `free`
// releases should reach LateFreeCheckpoint() often (the XML layer does, every few thousand
// nodes of a document it frees there): the process exit waits for the freeing thread only up
// to its next checkpoint, and what is left then is never freed.
void LateFree(std::function<void()> free);
// Things handed and not yet freed (the one being freed included).
int LateFreesPending();
// Waits until nothing handed is left to free, at most `timeoutMs`; true when nothing is left.
bool LateFreesWait(int timeoutMs);
// True on the freeing thread.
bool OnLateFreeThread();
// True once the process exit has stopped the freeing thread (it frees nothing more).
bool LateFreeStoppedForExit();
// True once the process exit has told the freeing thread to stop (it stops at its next checkpoint).
bool LateFreeEndingForExit();
// Called by frees on the freeing thread between pieces: once the process is ending this never
// returns (the exit ends the thread where it stands).
void LateFreeCheckpoint();
