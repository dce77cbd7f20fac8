// Check-file definitions and collected check files of one importer.
#include "uTQChkFiles.h"

#include <QFileInfo>

void TChkFIles::AddTarget(const QString &ruleFile, const QString &pattern, const QString &name)
{
    m_targets.append(TChkTargetFile{ruleFile, pattern, name});
}

bool TChkFIles::Matches(const QString &pattern, const QString &name)
{
    if (pattern.size() != name.size())
        return false;
    // A management XML is checked whatever the letter case it was delivered in (PHOTO.xml as
    // PHOTO.XML): a medium written by another program, or copied through one, keeps it as it is.
    for (qsizetype i = 0; i < pattern.size(); ++i)
        if (pattern[i] != QLatin1Char('*') && pattern[i].toCaseFolded() != name[i].toCaseFolded())
            return false;
    return true;
}

bool TChkFIles::AddFile(const QString &path, int mediumNo, const QString &relativeFolder)
{
    const QString name = QFileInfo(path).fileName();
    for (const TChkFile &f : m_files)
        if (QFileInfo(f.FilePath).fileName().compare(name, Qt::CaseInsensitive) == 0)
            return false;
    for (const TChkTargetFile &t : m_targets) {
        if (!Matches(t.Pattern, name))
            continue;
        m_files.append(TChkFile{path, QString(), t.RuleFile, t.Name, mediumNo, relativeFolder, {}});
        return true;
    }
    return false;
}

bool TChkFIles::addWithoutRules(const QString &path, int mediumNo, const QString &relativeFolder, const QString &name,
                                bool presenceRules)
{
    const QString fileName = QFileInfo(path).fileName();
    for (const TChkFile &f : m_files)
        if (QFileInfo(f.FilePath).fileName().compare(fileName, Qt::CaseInsensitive) == 0)
            return false;
    TChkFile file{path, QString(), QString(), name, mediumNo, relativeFolder, {}};
    file.PresenceRules = presenceRules;
    m_files.append(file);
    return true;
}

bool TChkFIles::AddUnruledFile(const QString &path, int mediumNo, const QString &relativeFolder, const QString &name)
{
    return addWithoutRules(path, mediumNo, relativeFolder, name, true);
}

bool TChkFIles::AddUncoveredFile(const QString &path, int mediumNo, const QString &relativeFolder, const QString &name)
{
    return addWithoutRules(path, mediumNo, relativeFolder, name, false);
}
