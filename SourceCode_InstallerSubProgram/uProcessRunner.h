// Starting other programs from the setup launcher: run and wait, or start and leave running.
// Programs are started directly with an argument list; no shell ever sees the arguments.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

// How a waited-for run ended.
struct TProcessOutcome {
    bool started = false;   // false: the program could not be started (the wait ended at once)
    bool crashed = false;   // ended by a signal
    int exitCode = -1;      // the exit status of a normal end
};

// Runs programs for the launcher; tests put in their own.
class IProcessRunner {
public:
    virtual ~IProcessRunner() = default;
    // Runs the program with the arguments in the program's own folder and waits for its end.
    virtual TProcessOutcome RunAndWait(const QString &program, const QStringList &arguments) = 0;
    // Starts the program without waiting (what "open" means for a setup program); true when it
    // started.
    virtual bool ShellOpen(const QString &file, const QStringList &arguments) = 0;
};
using IProcessRunnerPtr = std::shared_ptr<IProcessRunner>;

// The runner over QProcess. The program must be named by an absolute path (a bare name is never
// looked up in PATH) and be an executable regular file. The child shares the launcher's standard
// input and output; its current folder is the program's folder.
class THandleWindowsProcess : public IProcessRunner {
public:
    TProcessOutcome RunAndWait(const QString &program, const QStringList &arguments) override;
    bool ShellOpen(const QString &file, const QStringList &arguments) override;
};
