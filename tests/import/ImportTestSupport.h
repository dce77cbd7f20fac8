// Shared pieces of the import tests: a scratch site with its folders, scripted prompts, a
// recording CAD checker and check run, and a flat view of the media list.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <memory>

#include "TestSupport.h"
#include "uTQImport.h"
#include "uTQImportList.h"
#include "uTQKorvel.h"
#include "uTQModCommon.h"
#include "uTQXml.h"

namespace korvel::test {

inline QString importFixture(const QString &relative)
{
    return fixturePath(QStringLiteral("import/") + relative);
}

// Copies a folder tree; with `lowerCase` every name is lower-cased, as Linux shows a plain
// ISO 9660 disc.
inline void copyTree(const QString &from, const QString &to, bool lowerCase = false)
{
    QDir().mkpath(to);
    const QFileInfoList infos = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &info : infos) {
        const QString name = lowerCase ? info.fileName().toLower() : info.fileName();
        const QString target = to + QLatin1Char('/') + name;
        if (info.isDir())
            copyTree(info.filePath(), target, lowerCase);
        else
            QFile::copy(info.filePath(), target);
    }
}


// The media list as lines "medium:path:type:copy:size", one per entry, in document order.
inline QStringList mediaEntries(TVirtualMediaDataSauce &media)
{
    QStringList lines;
    std::function<void(const TDomNode &, const QString &, const QString &)> walk =
        [&](const TDomNode &node, const QString &no, const QString &path) {
            for (const TDomNode &a : node.ChildElements(QStringLiteral("a"))) {
                const QString p = path + QLatin1Char('\\') + a.GetAttribute(QStringLiteral("name"));
                lines << no + QLatin1Char(':') + p + QLatin1Char(':') + a.GetAttribute(QStringLiteral("type"))
                             + QLatin1Char(':') + a.GetAttribute(QStringLiteral("copy")) + QLatin1Char(':')
                             + a.GetAttribute(QStringLiteral("s"));
                walk(a, no, p);
            }
        };
    if (!media.Active())
        return lines;
    for (const TDomNode &m : media.DocumentElement().ChildElements(QStringLiteral("media")))
        walk(m, m.GetAttribute(QStringLiteral("no")), QString());
    return lines;
}

// Prompts answered from scripts; every question is recorded.
class TScriptedPrompts : public IImportPrompts {
public:
    QStringList mediumAnswers;
    QStringList pathAnswers;
    QList<int> mediumAsked;
    QList<int> pathAsked;
    QStringList progressTexts;
    QStringList errors;

    QString PromptMedium(int mediumNo, const QString &) override
    {
        mediumAsked << mediumNo;
        return mediumAnswers.isEmpty() ? QString() : mediumAnswers.takeFirst();
    }
    QString PromptMediumPath(int mediumNo, const QString &) override
    {
        pathAsked << mediumNo;
        return pathAnswers.isEmpty() ? QString() : pathAnswers.takeFirst();
    }
    void Progress(int, const QString &text) override { progressTexts << text; }
    void StepProgress(int, const QString &text) override { progressTexts << text; }
    void ShowError(const QString &message) override { errors << message; }
};

// A CAD checker that records the files offered to it.
class TRecordingCadChecker : public TNullCadChecker {
public:
    QStringList offered; // "path|manage|medium|relative"
    int CollectCadFiles(const QString &path, const QString &manage, const QString &medium,
                        const QString &relative) override
    {
        offered << path + QLatin1Char('|') + manage + QLatin1Char('|') + medium + QLatin1Char('|') + relative;
        return -1;
    }
};

// A check run that records what the data check hands it.
class TRecordingCheckUnit : public TNullCheckUnitDomain {
public:
    QStringList calls;
    bool CreateCheckList(const QString &name, const QString &nameElement, const QString &codeElement,
                         const QString &code) override
    {
        calls << QStringLiteral("list|") + name + "|" + nameElement + "|" + codeElement + "|" + code;
        return true;
    }
    bool LoadSchema() override
    {
        calls << QStringLiteral("schema|") + GetRuleFile();
        return true;
    }
    bool CheckFile(const QString &file, const QString &rule, const QString &cad, const QString &display) override
    {
        calls << QStringLiteral("file|") + file + "|" + rule + "|" + cad + "|" + display;
        return true;
    }
    bool RunCheck() override
    {
        calls << QStringLiteral("run");
        return true;
    }
    bool SaveResult(const QString &path) override
    {
        calls << QStringLiteral("result|") + path;
        return true;
    }
    bool SaveCheckList(const QString &path) override
    {
        calls << QStringLiteral("save|") + path;
        if (failSave)
            throw TQError(QStringLiteral("check list not written"));
        return true;
    }
    bool failSave = false;
};

// A scratch import: configuration from the fixtures, a site folder with SITE.XML, a work folder.
class TImportScratch {
public:
    TImportScratch()
    {
        if (!RunningInfo())
            CreateApplicationInfo(1);
        QDir().mkpath(site());
        QDir().mkpath(work());
        QFile::copy(importFixture(QStringLiteral("config/SITE.XML")), site() + QStringLiteral("/SITE.XML"));
        prompts = std::make_shared<TScriptedPrompts>();
    }

    QString root() const { return m_dir.path(); }
    QString site() const { return m_dir.file(QStringLiteral("site")); }
    QString work() const { return m_dir.file(QStringLiteral("work")); }
    QString config() const { return importFixture(QStringLiteral("config")); }

    // A domain with the folders set, the prompts given and the deliverable opened.
    std::unique_ptr<TImportDomain> open(int kind)
    {
        auto domain = std::make_unique<TImportDomain>();
        domain->SetConfigFolder(config());
        domain->SetSiteFolder(site());
        domain->SetWorkFolder(work());
        domain->SetPrompts(prompts);
        domain->OpenDeliverable(kind);
        return domain;
    }

    std::shared_ptr<TScriptedPrompts> prompts;

private:
    ScratchDir m_dir;
};

} // namespace korvel::test
