// Starting the external CAD checker and waiting for it.
#include "uTCadCheckerProcess.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QVariant>

namespace {

bool hasMethod(QObject *object, const char *signature)
{
    return object && object->metaObject()->indexOfMethod(signature) >= 0;
}

void setOwnerEnabled(QObject *owner, bool enabled)
{
    if (owner && owner->metaObject()->indexOfProperty("enabled") >= 0)
        owner->setProperty("enabled", enabled);
}

} // namespace

// An unrunnable program returns the default outcome (started false, exitCode -1) before the owner
// is touched.
TCheckerOutcome THandleWindowsProcess::Run(const TCheckerRun &run, const TCheckerWait &wait)
{
    TCheckerOutcome outcome;
    const QFileInfo exe(run.program);
    if (run.program.isEmpty() || !exe.isAbsolute() || !exe.isFile() || !exe.isExecutable())
        return outcome;

    // The QPointer becomes null if the owner is destroyed during a pump, and every later use
    // checks it.
    QPointer<QObject> owner(run.owner);
    if (run.modal)
        setOwnerEnabled(owner, false);

    QProcess process;
    process.setProgram(exe.absoluteFilePath());
    process.setArguments(run.arguments);
    process.setWorkingDirectory(exe.absolutePath());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    // waitForStarted(-1) blocks without a limit until the start succeeds or fails.
    outcome.started = process.waitForStarted(-1);
    if (outcome.started)
        process.closeWriteChannel();

    if (outcome.started) {
        const int step = wait.stepMs > 0 ? wait.stepMs : 100;
        QDeadlineTimer deadline = wait.timeoutMs > 0 ? QDeadlineTimer(wait.timeoutMs) : QDeadlineTimer::Forever;
        // Each pass waits at most one step. The NotRunning test also leaves the loop when
        // waitForFinished returns false although the process has already ended.
        while (!process.waitForFinished(step)) {
            if (process.state() == QProcess::NotRunning)
                break;
            if (owner && hasMethod(owner, "repaint()"))
                QMetaObject::invokeMethod(owner, "repaint", Qt::DirectConnection);
            if (wait.pump)
                wait.pump();
            // The pump runs before the cancel test, so a cancel raised by events in this step is
            // seen at once. Cancel is tested before the deadline, so when both hold the outcome is
            // cancelled.
            if (wait.cancelled && wait.cancelled()) {
                outcome.cancelled = true;
                break;
            }
            if (deadline.hasExpired()) {
                outcome.timedOut = true;
                break;
            }
        }
        if (outcome.cancelled || outcome.timedOut) {
            // After the kill, the unbounded wait reaps the process before the QProcess is
            // destroyed.
            process.kill();
            process.waitForFinished(-1);
        } else {
            outcome.finished = true;
            outcome.crashed = process.exitStatus() == QProcess::CrashExit;
            // A crash reports exitCode -1 rather than QProcess's value.
            outcome.exitCode = outcome.crashed ? -1 : process.exitCode();
        }
    }

    // The owner is re-enabled on every path past the first check, including a failed start or a
    // kill.
    if (run.modal) {
        setOwnerEnabled(owner, true);
        if (owner && hasMethod(owner, "raise()"))
            QMetaObject::invokeMethod(owner, "raise", Qt::DirectConnection);
    }
    return outcome;
}

TCheckerOutcome THandleWindowsProcess::Execute(const QString &program, const QStringList &arguments,
                                               QObject *owner, const TCheckerWait &wait)
{
    return Run({program, arguments, owner, false}, wait);
}

TCheckerOutcome THandleWindowsProcess::ExecuteModal(const QString &program, const QStringList &arguments,
                                                    QObject *owner, const TCheckerWait &wait)
{
    return Run({program, arguments, owner, true}, wait);
}
