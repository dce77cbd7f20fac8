/*
 * Runs other programs for the launcher, either waiting for them to end or leaving them running.
 * Both runners first reduce the name to the absolute path of an existing executable regular file,
 * and they start nothing when it is not one. RunAndWait blocks with no time limit until the child
 * ends; the child shares the launcher's standard channels and runs in the program's folder.
 * ShellOpen starts the child detached in the same folder and reports only whether it started.
 */
#include "uProcessRunner.h"

#include <QFileInfo>
#include <QProcess>

namespace {

// The program as an absolute, executable regular file; empty when it is not one.
QString runnableProgram(const QString &program)
{
    if (program.isEmpty())
        return {};
    const QFileInfo info(program);
    if (!info.isAbsolute() || !info.isFile() || !info.isExecutable())
        return {};
    return info.absoluteFilePath();
}

} // namespace

TProcessOutcome THandleWindowsProcess::RunAndWait(const QString &program, const QStringList &arguments)
{
    TProcessOutcome outcome;
    const QString path = runnableProgram(program);
    if (path.isEmpty())
        return outcome;
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setWorkingDirectory(QFileInfo(path).absolutePath());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start();
    if (!process.waitForStarted(-1))
        return outcome;
    outcome.started = true;
    process.waitForFinished(-1);
    outcome.crashed = process.exitStatus() == QProcess::CrashExit;
    // After a crash, Qt's exit code is not used and -1 is reported instead.
    outcome.exitCode = outcome.crashed ? -1 : process.exitCode();
    return outcome;
}

bool THandleWindowsProcess::ShellOpen(const QString &file, const QStringList &arguments)
{
    const QString path = runnableProgram(file);
    if (path.isEmpty())
        return false;
    // The detached child is not tracked, so nothing about its end is ever known here.
    return QProcess::startDetached(path, arguments, QFileInfo(path).absolutePath());
}
