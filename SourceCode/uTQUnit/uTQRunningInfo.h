// The running-information log: numbered information, error and server-error entries kept in
// memory for the run. Safe for concurrent writers; readers get copies.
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
    QStringList GetInfoList() const override;
    void AddInfo(const QString &text) override { AddInfoEx(text); }
    void AddInfoEx(const QString &text, int = 0, int = 0) override;
    void AddError(const QString &text) override { AddErrorEx(text); }
    void AddErrorEx(const QString &text, int = 0, int = 0) override;
    void AddServerError(const QString &text) override { AddServerErrorEx(text); }
    void AddServerErrorEx(const QString &text, int = 0, int = 0) override;
    void GetServerErrors(QStringList *list) const override;

private:
    void add(int &counter, const char *prefix, const QString &text);

    mutable std::mutex m_lock;
    int m_infoCount = 0;
    int m_errorCount = 0;
    int m_serverErrorCount = 0;
    QStringList m_entries;
};

using IApplicationRunningInfoPtr = std::shared_ptr<IApplicationRunningInfo>;
