// The XML data check of an import as the import sees it: one check run over the collected XML
// files, their verification files and the import's check list; and a run that checks nothing.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class TVirtualMediaDataSauce;
class ICheckUnitDomain;
using ICheckUnitDomainPtr = std::shared_ptr<ICheckUnitDomain>;

// One data-check run. Calling order: SetVirtualMedia, SetRuleFile, SetWorkFolder, SetOnProgress,
// LoadSchema, CreateCheckList; per file CheckFile, RunCheck (when the rules are to run),
// SaveResult; then SaveCheckList and FreeCheckList. Operations report failures as false;
// SaveCheckList raises.
class ICheckUnitDomain {
public:
    // sender, percent (0..100), text
    using TProgressEvent = std::function<void(ICheckUnitDomain *sender, int percent, const QString &text)>;

    virtual ~ICheckUnitDomain() = default;

    // The media list of the import (the rules look up delivered paths in it).
    virtual void SetVirtualMedia(std::shared_ptr<TVirtualMediaDataSauce> media) = 0;
    // The deliverable kind's rule file (its character classes).
    virtual void SetRuleFile(const QString &path) = 0;
    virtual QString GetRuleFile() const = 0;
    // The run's work folder, with a trailing separator.
    virtual void SetWorkFolder(const QString &folder) = 0;
    virtual QString GetWorkFolder() const = 0;
    virtual void SetOnProgress(TProgressEvent event) = 0;
    // Loads the kind's rule file and reads its character classes.
    virtual bool LoadSchema() = 0;
    // Prepares one file: its path, its own rule file, the CAD work-type file (may be empty) and
    // the name shown for it (relative folder and file name).
    virtual bool CheckFile(const QString &filePath, const QString &ruleFile, const QString &cadWorkTypePath,
                           const QString &displayName) = 0;
    virtual bool RunCheck() = 0;
    // Writes the prepared file's verification file.
    virtual bool SaveResult(const QString &verificationPath) = 0;
    // Starts the check list with the import's work information (true when one exists already).
    virtual bool CreateCheckList(const QString &workName, const QString &workNameElement,
                                 const QString &workCodeElement, const QString &workCode) = 0;
    // Saves the check list; raises TQError on failure.
    virtual bool SaveCheckList(const QString &path) = 0;
    virtual void FreeCheckList() = 0;
};

// Makes the check run of one data-check step.
using TCheckUnitFactory = std::function<ICheckUnitDomainPtr()>;

// A run that keeps its settings and checks nothing: every file is "prepared" and "checked"
// without effect, and no file is written.
class TNullCheckUnitDomain : public ICheckUnitDomain {
public:
    void SetVirtualMedia(std::shared_ptr<TVirtualMediaDataSauce> media) override;
    void SetRuleFile(const QString &path) override { m_ruleFile = path; }
    QString GetRuleFile() const override { return m_ruleFile; }
    void SetWorkFolder(const QString &folder) override { m_workFolder = folder; }
    QString GetWorkFolder() const override { return m_workFolder; }
    void SetOnProgress(TProgressEvent event) override;
    bool LoadSchema() override { return true; }
    bool CheckFile(const QString &, const QString &, const QString &, const QString &) override { return true; }
    bool RunCheck() override { return true; }
    bool SaveResult(const QString &) override { return false; }
    bool CreateCheckList(const QString &, const QString &, const QString &, const QString &) override { return true; }
    bool SaveCheckList(const QString &) override { return true; }
    void FreeCheckList() override {}

private:
    std::shared_ptr<TVirtualMediaDataSauce> m_media;
    TProgressEvent m_progress;
    QString m_ruleFile;
    QString m_workFolder;
};

// The factory the import uses until one is given: a TNullCheckUnitDomain.
TCheckUnitFactory DefaultCheckUnitFactory();
