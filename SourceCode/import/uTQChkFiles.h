// The XML files of one manage entry that the data check takes: the definitions of which file
// names to check with which rule file, and the files collected while the media are gathered.
#pragma once

#include <QList>
#include <QString>

#include "uTQDataCheck.h"

// One collected file to check.
struct TChkFile {
    QString FilePath;         // the copy in the site folder
    QString VerificationPath; // set by the data check
    QString RuleFile;
    QString Name;             // the definition's name
    int MediumNo = 0;
    QString RelativeFolder;   // on the medium, with a trailing "\" ("\" for the root)
    QList<TCheckFinding> Findings; // recorded with the check's own errors (a missing DTD)
    // Without a rule file: true when the check looks only for the files it names (a folder
    // entry's index), false when nothing can check it (a manage XML no definition covers).
    bool PresenceRules = false;
};

// One definition: files whose name fits the pattern are checked with the rule file.
struct TChkTargetFile {
    QString RuleFile; // configuration folder joined with the element's chkfile
    QString Pattern;  // "*" stands for exactly one character; otherwise compared exactly
    QString Name;
};

// The check-file definitions and the collected check files of one importer.
class TChkFIles {
public:
    void AddTarget(const QString &ruleFile, const QString &pattern, const QString &name);
    // Collects the file when its name fits a definition (the first that fits) and no file of the
    // same name (ignoring case) was collected before. True when it was collected.
    bool AddFile(const QString &path, int mediumNo, const QString &relativeFolder);
    // Collects a file no definition covers (its rule file left empty: the data check checks only
    // that the files it lists are on a medium), unless one of the same name was collected.
    bool AddUnruledFile(const QString &path, int mediumNo, const QString &relativeFolder, const QString &name);
    // Collects a file that must be checked though no definition covers it (the entry's manage
    // XML), unless one of the same name was collected: the check lists it as not checked.
    bool AddUncoveredFile(const QString &path, int mediumNo, const QString &relativeFolder, const QString &name);
    // Whether the name fits the pattern: same length, each pattern character "*" or the same
    // letter ignoring case.
    static bool Matches(const QString &pattern, const QString &name);

    const QList<TChkTargetFile> &Targets() const { return m_targets; }
    const QList<TChkFile> &Files() const { return m_files; }
    QList<TChkFile> &Files() { return m_files; }
    void ClearFiles() { m_files.clear(); }

private:
    bool addWithoutRules(const QString &path, int mediumNo, const QString &relativeFolder, const QString &name,
                         bool presenceRules);

    QList<TChkTargetFile> m_targets;
    QList<TChkFile> m_files;
};
