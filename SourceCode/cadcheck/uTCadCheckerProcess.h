// Starting the external CAD checker and waiting for it: the checker is started directly with an
// argument list (no shell ever sees a name), waited for in short steps, bounded and cancellable.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// How the caller waits for a checker run. The core stays headless: the GUI passes its own pump
// (QCoreApplication::processEvents) and cancel test; tests pass theirs.
struct TCheckerWait {
    int stepMs = 100;                  // one wait step
    int timeoutMs = 0;                 // the run is killed after this long; <= 0: no bound
    std::function<void()> pump;        // called after every step in which the checker has not ended
    std::function<bool()> cancelled;   // polled after every step; true kills the run
};

// One checker run.
struct TCheckerRun {
    QString program;                   // absolute path of the executable
    QStringList arguments;             // handed over one by one, never through a shell
    QObject *owner = nullptr;          // repainted while waiting; disabled during a modal run
    bool modal = false;
};

// How a run ended.
struct TCheckerOutcome {
    bool started = false;   // false: the program could not be started (the wait ended at once)
    bool finished = false;  // it ended by itself (normally or by a signal)
    bool crashed = false;   // ended by a signal
    bool timedOut = false;  // killed after the time bound
    bool cancelled = false; // killed because the caller cancelled
    int exitCode = -1;      // exit status of a normal end
};

// Runs the checker program; tests may put in their own.
class ICheckerProcess {
public:
    virtual ~ICheckerProcess() = default;
    virtual TCheckerOutcome Run(const TCheckerRun &run, const TCheckerWait &wait) = 0;
};
using ICheckerProcessPtr = std::shared_ptr<ICheckerProcess>;

// The runner over QProcess. The program must be an absolute path to an executable file; its
// current folder is the program's folder; it shares the caller's standard output and error.
// A modal run turns the owner's "enabled" property off for the run and raises it afterwards.
class THandleWindowsProcess : public ICheckerProcess {
public:
    TCheckerOutcome Run(const TCheckerRun &run, const TCheckerWait &wait) override;
    // Starts the program and waits for it; started/finished as in the outcome.
    TCheckerOutcome Execute(const QString &program, const QStringList &arguments, QObject *owner,
                            const TCheckerWait &wait);
    // The same with the owner kept disabled while the program runs.
    TCheckerOutcome ExecuteModal(const QString &program, const QStringList &arguments, QObject *owner,
                                 const TCheckerWait &wait);
};
