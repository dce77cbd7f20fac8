// The program's end by a termination signal (a log-out or a shutdown): nobody is there to answer a
// question, so windows close without asking and keep in their files only what the user saved.
#pragma once

#include <QString>
#include <cstdint>

// Set once a termination signal has come; windows then close without asking.
void SetEndingBySignal();
bool IsEndingBySignal();

// Ends the application as a signal asks: closes the modal windows and menus from the top down,
// waits until their event loops have returned (the code that opened them has finished with them),
// then closes every window and quits. Windows are never deleted under a frame that still uses them.
// A window that refuses to close (work it must finish first) is asked again; the bound itself is
// kept by the watchdog below.
void EndApplicationAfterModalWindows();

// The bound in milliseconds from the signal to the end of the process (9.5 s unless set: the
// end itself stays within 10 s).
void SetEndBySignalBound(int milliseconds);
int EndBySignalBound();

// The watchdog: a thread of its own, started once with the termination handling, that keeps the
// bound whatever the window's thread is doing. Once a signal has come (TerminationWatchdogSignal)
// the window's event loop has its normal chance to close the windows; if the process still runs
// when the bound has passed (a window refusing, a question asked while the windows close, a step
// on the window's thread that does not return), the watchdog names on the standard error what
// keeps it (the window, the steps still running, the changes not saved, the writes it cuts off),
// stops every write so that none replaces its file half done, and ends the process with exit
// status 1 without unwinding anything.
void StartTerminationWatchdog();
// Tells the watchdog a signal has come; async-signal-safe (called from the signal handler).
void TerminationWatchdogSignal();
// Called on the window's thread once it has taken the signal (the watchdog then knows the event
// loop runs) and while its loop keeps turning.
void NoteWindowThreadTookSignal();

// A step of work that may run long (on any thread): while it lives, an end at the bound names it.
class TRunningStep {
public:
    explicit TRunningStep(const QString &what);
    ~TRunningStep();
    TRunningStep(const TRunningStep &) = delete;
    TRunningStep &operator=(const TRunningStep &) = delete;

private:
    std::uint64_t m_id;
};

// A window's changes not yet saved, kept for an end at the bound that cannot ask the window: the
// window notes them whenever its changed mark may have changed (`unsaved` false forgets them), and
// forgets them when it goes. Any thread.
void NoteUnsavedForSignal(const void *window, const QString &title, const QString &file, bool unsaved);
void ForgetUnsavedForSignal(const void *window);

// Names, on the standard error, a change the signal leaves unsaved (the window that had it and
// its file).
void ReportUnsavedAtSignal(const QString &window, const QString &file);
