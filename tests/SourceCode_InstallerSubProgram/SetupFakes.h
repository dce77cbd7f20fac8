// Recording stand-ins for the launcher's UI and process runner, shared by the setup tests.
#pragma once

#include "uProcessRunner.h"
#include "uSetupUi.h"
#include "uTQOperationSystem.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <QRegularExpression>
#include <vector>

struct FakeUi : ISetupUi {
    QStringList events; // "warning:...", "info:...", "progress:...", "hide"
    void ShowWarning(const QString &text) override { events << "warning:" + text; }
    void ShowInformation(const QString &text) override { events << "info:" + text; }
    void ShowProgress(const QString &text) override { events << "progress:" + text; }
    void HideProgress() override { events << "hide"; }
    QStringList warnings() const { return events.filter(QRegularExpression("^warning:")).replaceInStrings(QRegularExpression("^warning:"), ""); }
};

struct FakeRunner : IProcessRunner {
    struct Call {
        QString program;
        QStringList arguments;
    };
    std::vector<Call> runs;
    std::vector<Call> opens;
    // Called for each run (e.g. to write the setup log the real program would write).
    std::function<void(const Call &)> onRun;
    bool startable = true;

    TProcessOutcome RunAndWait(const QString &program, const QStringList &arguments) override
    {
        runs.push_back({program, arguments});
        if (onRun)
            onRun(runs.back());
        TProcessOutcome o;
        o.started = startable;
        o.exitCode = startable ? 0 : -1;
        return o;
    }
    bool ShellOpen(const QString &file, const QStringList &arguments) override
    {
        opens.push_back({file, arguments});
        return true;
    }
};

// The real operating-system information with the answers a test needs.
struct FakeOs : TOperationSystemInfo {
    bool nt = true;
    QString systemDir;
    bool IsNT() const override { return nt; }
    QString GetSystemDir() const override { return systemDir; }
};
