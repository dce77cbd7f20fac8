/*
 * Console form of the launcher's UI. Each message becomes one UTF-8 line that is flushed at once,
 * with warnings on standard error and the rest on standard output. ShowWarning also sets the flag
 * that WarningShown reads, and HideProgress has nothing to hide.
 */
#include "uSetupUi.h"

#include <cstdio>

namespace {

void print(std::FILE *stream, const QString &text)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QByteArray bytes = t.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Flushing each message keeps the warnings and information in order when both streams go to
    // one terminal.
    std::fflush(stream);
}

} // namespace

void TConsoleSetupUi::ShowWarning(const QString &text)
{
    m_warned = true;
    print(stderr, text);
}

void TConsoleSetupUi::ShowInformation(const QString &text)
{
    print(stdout, text);
}

void TConsoleSetupUi::ShowProgress(const QString &text)
{
    print(stdout, text);
}

void TConsoleSetupUi::HideProgress() {}
