// The running-information log: numbered information, error and server-error entries kept in
// memory for the run. Safe for concurrent writers; readers get copies. Bounded: the oldest entries
// are dropped (and counted) beyond a fixed number, and a long text is cut.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

// The log as the rest of the program sees it.
class IApplicationRunningInfo {
public:
    virtual ~IApplicationRunningInfo() = default;
    // A copy of the entries, each "name=text", in the order of creation.
    virtual QStringList GetInfoList() const = 0;
    virtual void AddInfo(const QString &text) = 0;
    virtual void AddInfoEx(const QString &text, int unused1 = 0, int unused2 = 0) = 0;
    virtual void AddError(const QString &text) = 0;
    virtual void AddErrorEx(const QString &text, int unused1 = 0, int unused2 = 0) = 0;
    virtual void AddServerError(const QString &text) = 0;
    virtual void AddServerErrorEx(const QString &text, int unused1 = 0, int unused2 = 0) = 0;
    // Appends every entry whose name begins with "ServerError" to the list; nothing when null.
    virtual void GetServerErrors(QStringList *list) const = 0;
};

// The log itself: one counter per kind; an empty text uses up its number but adds no entry.
class TApplicatioRunningInfo : public IApplicationRunningInfo {
public:
    static constexpr int kDefaultMaxEntries = 4096;
    static constexpr int kDefaultMaxTextChars = 1024;
    // Keeps at most maxEntries entries (the oldest go first) of at most maxTextChars characters of
    // text each (a longer text is cut and marked with "...").
    explicit TApplicatioRunningInfo(int maxEntries = kDefaultMaxEntries, int maxTextChars = kDefaultMaxTextChars);
    QStringList GetInfoList() const override;
    void AddInfo(const QString &text) override { AddInfoEx(text); }
    void AddInfoEx(const QString &text, int = 0, int = 0) override;
    void AddError(const QString &text) override { AddErrorEx(text); }
    void AddErrorEx(const QString &text, int = 0, int = 0) override;
    void AddServerError(const QString &text) override { AddServerErrorEx(text); }
    void AddServerErrorEx(const QString &text, int = 0, int = 0) override;
    void GetServerErrors(QStringList *list) const override;
    // Number of entries dropped so far to keep the bound.
    qint64 DroppedCount() const;

private:
    void add(int &counter, const char *prefix, const QString &text);

    mutable std::mutex m_lock;
    int m_infoCount = 0;
    int m_errorCount = 0;
    int m_serverErrorCount = 0;
    int m_maxEntries;
    int m_maxTextChars;
    qint64 m_dropped = 0;
    QStringList m_entries;
};

using IApplicationRunningInfoPtr = std::shared_ptr<IApplicationRunningInfo>;
