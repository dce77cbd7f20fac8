#include "uTQRunningInfo.h"

QStringList TApplicatioRunningInfo::GetInfoList() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries;
}

void TApplicatioRunningInfo::add(int &counter, const char *prefix, const QString &text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++counter;
    if (text.isEmpty())
        return;
    m_entries.append(QString::fromLatin1(prefix) + QString::number(counter) + QLatin1Char('=') + text);
}

void TApplicatioRunningInfo::AddInfoEx(const QString &text, int, int) { add(m_infoCount, "Info:", text); }
void TApplicatioRunningInfo::AddErrorEx(const QString &text, int, int) { add(m_errorCount, "Error:", text); }
void TApplicatioRunningInfo::AddServerErrorEx(const QString &text, int, int)
{
    add(m_serverErrorCount, "ServerError:", text);
}

void TApplicatioRunningInfo::GetServerErrors(QStringList *list) const
{
    if (!list)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    for (const QString &line : m_entries)
        if (line.startsWith(QLatin1String("ServerError")))
            list->append(line);
}
