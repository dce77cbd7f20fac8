#include "uTQRunningInfo.h"

#include <algorithm>

TApplicatioRunningInfo::TApplicatioRunningInfo(int maxEntries, int maxTextChars)
    : m_maxEntries(std::max(1, maxEntries)), m_maxTextChars(std::max(16, maxTextChars))
{
}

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
    QString line = QString::fromLatin1(prefix) + QString::number(counter) + QLatin1Char('=');
    if (text.size() > m_maxTextChars)
        line += QStringView(text).left(m_maxTextChars).toString() + QLatin1String("...");
    else
        line += text;
    while (m_entries.size() >= m_maxEntries) {
        m_entries.removeFirst();
        ++m_dropped;
    }
    m_entries.append(line);
}

qint64 TApplicatioRunningInfo::DroppedCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dropped;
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
