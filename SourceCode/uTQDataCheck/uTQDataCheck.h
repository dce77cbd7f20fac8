// The XML data check of an import: one check run over the collected XML files against their rule
// files, writing a verification file per file and the import's check list (both Shift_JIS).
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

#include "uTQXml.h"

class TVirtualMediaDataSauce;
class ICheckUnitDomain;

// A finding about a checked file as a whole that no rule makes (a DTD missing from the medium):
// it is recorded on the file's root element like the errors the rules find.
struct TCheckFinding {
    QString Name;      // the entry name shown
    QString Value;
    QString CheckName;
    QString Message;
    QString Factor;
    QString Repair;
};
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
    // Files the import read ahead: CheckFile takes a file's document from there when it was.
    virtual void SetReadAhead(std::shared_ptr<TXmlReadAhead> readAhead) { (void)readAhead; }
    // Prepares one file: its path, its own rule file, the CAD work-type file (may be empty) and
    // the name shown for it (relative folder and file name).
    virtual bool CheckFile(const QString &filePath, const QString &ruleFile, const QString &cadWorkTypePath,
                           const QString &displayName) = 0;
    virtual bool RunCheck() = 0;
    // Records a finding on the prepared file's root element and in the check list (after
    // RunCheck, before SaveResult). A file CheckFile could not prepare is listed with it all the
    // same (and its root element gets it when the file itself was read). False when no file was
    // given to CheckFile, or it is neither read nor listed.
    virtual bool AddFinding(const TCheckFinding &finding) { (void)finding; return false; }
    // Lists an entry that is no checked file (a delivered file the import did not take in) under
    // `displayName` in the check list, with its findings; the file checked before keeps its own.
    // The name and the findings' names and values are written as given, blanks included.
    // Call after the last file's SaveResult. False when there is no check list.
    virtual bool ListEntry(const QString &displayName, const QList<TCheckFinding> &findings)
    {
        (void)displayName;
        (void)findings;
        return false;
    }
    // Writes the prepared file's verification file.
    virtual bool SaveResult(const QString &verificationPath) = 0;
    // Why the last SaveResult could not write its file (the file and the system's reason, a full
    // disk with the space); empty when it wrote it or failed before writing.
    virtual QString GetLastSaveError() const { return QString(); }
    // Starts the check list with the import's work information (true when one exists already).
    virtual bool CreateCheckList(const QString &workName, const QString &workNameElement,
                                 const QString &workCodeElement, const QString &workCode) = 0;
    // Takes up the check list saved at `path` instead of starting one: the entries listed from
    // now on follow its own, and SaveCheckList writes them all. Raises TQError (naming the file)
    // when it cannot be read as a check list.
    virtual void ContinueCheckList(const QString &path) { (void)path; }
    // Saves the check list; raises TQError on failure.
    virtual bool SaveCheckList(const QString &path) = 0;
    // SaveResult of the last file, then SaveCheckList (a run may write the two at once).
    virtual bool SaveLastResult(const QString &verificationPath, const QString &checkListPath)
    {
        const bool saved = SaveResult(verificationPath);
        SaveCheckList(checkListPath);
        return saved;
    }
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

struct TCheckRunContext;
class TCheckElement;
struct TCheckErrorRecord;

// The check run of one data-check step: the character classes of the kind's rule file, then per
// file its own rules, its verification file and its part of the check list.
class TCheckUnitDomain : public ICheckUnitDomain {
public:
    TCheckUnitDomain();
    ~TCheckUnitDomain() override;
    TCheckUnitDomain(const TCheckUnitDomain &) = delete;
    TCheckUnitDomain &operator=(const TCheckUnitDomain &) = delete;

    void SetVirtualMedia(std::shared_ptr<TVirtualMediaDataSauce> media) override;
    void SetRuleFile(const QString &path) override { m_ruleFile = path; }
    QString GetRuleFile() const override { return m_ruleFile; }
    void SetWorkFolder(const QString &folder) override { m_workFolder = folder; }
    QString GetWorkFolder() const override { return m_workFolder; }
    void SetOnProgress(TProgressEvent event) override { m_progress = std::move(event); }
    bool LoadSchema() override;
    void SetReadAhead(std::shared_ptr<TXmlReadAhead> readAhead) override { m_readAhead = std::move(readAhead); }
    bool CheckFile(const QString &filePath, const QString &ruleFile, const QString &cadWorkTypePath,
                   const QString &displayName) override;
    bool RunCheck() override;
    bool AddFinding(const TCheckFinding &finding) override;
    bool ListEntry(const QString &displayName, const QList<TCheckFinding> &findings) override;
    bool SaveResult(const QString &verificationPath) override;
    QString GetLastSaveError() const override { return m_lastSaveError; }
    bool CreateCheckList(const QString &workName, const QString &workNameElement, const QString &workCodeElement,
                         const QString &workCode) override;
    bool SaveCheckList(const QString &path) override;
    void ContinueCheckList(const QString &path) override;
    // Writes the verification file and the check list on two threads (two documents).
    bool SaveLastResult(const QString &verificationPath, const QString &checkListPath) override;
    void FreeCheckList() override;

    // The clock of the time stamp and the check dates (default: the current local time).
    void SetClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // The configuration folder "#SYSCONFIG" rules read when the media list names none (default:
    // the folder of the kind's rule file).
    void SetConfigFolder(const QString &folder) { m_configFolder = folder; }
    // The rule-file info of the current file ("f", "m", "y", "c").
    QString InfoF() const { return m_infoF; }
    QString InfoM() const { return m_infoM; }
    QString InfoY() const { return m_infoY; }
    QString InfoC() const { return m_infoC; }
    // The checked document of the current file (after RunCheck: with the walk's marks and errors).
    TXMLDocument &CheckedDocument();
    // The check list (nullptr when none exists), with the errors found so far.
    TXMLDocument *CheckList();
    int ProgressMaximum() const { return m_progressMax; }
    QString TimeStamp() const;

private:
    void readSchemaInfo(TXMLDocument &rules);
    // Adds the current file's "manage" element to the check list unless it has one; false when
    // there is no list or it cannot be added.
    bool listCurrentFile();
    // Writes the errors of the file prepared last and forgets its state (before the next entry).
    void closeCurrentEntry();
    void reportProgress();
    void recordError(const TCheckErrorRecord &error);
    // Gives the errors recorded so far their attributes in the checked document (a value that is
    // `stamp` cleared), and their entries in the check list; the two touch only their own document.
    void writeErrors(const QByteArray &stamp = {});
    void writeListedErrors();
    // Error k's values on its "e" element (a value that is `stamp` cleared); the attributes made
    // are added to `created` when given. `alongside`: other parts of the document are written on
    // other threads meanwhile.
    void writeErrorValues(size_t k, const TXmlDocCorePtr &core, const QByteArray &stamp, bool alongside,
                          std::vector<xmlAttrPtr> *created);
    // Error k's entry at the end of the current manage element of the check list.
    void addListedError(size_t k);
    // Writes the check list as SaveXmlShiftJis would after writeListedErrors, byte for byte,
    // with each entry not yet listed made only while it is written. False, writing nothing,
    // when the list is not one to write so.
    bool saveCheckListInParts(const QString &path, const QString &failure);
    void clearStamps();
    void resetEntries();

    std::shared_ptr<TCheckRunContext> m_context;
    std::unique_ptr<TCheckElement> m_root;
    std::unique_ptr<TXMLDocument> m_checked;
    std::shared_ptr<TXmlReadAhead> m_readAhead;
    std::unique_ptr<TXMLDocument> m_checkList;
    TDomNode m_currentManage;
    TProgressEvent m_progress;
    std::function<QDateTime()> m_clock;
    QString m_lastSaveError;
    QString m_ruleFile;
    QString m_workFolder;
    QString m_configFolder;
    QString m_fileName;
    QString m_displayName;
    bool m_listingEntry = false; // ListEntry is listing: names and values are kept as given
    QString m_infoF;
    QString m_infoM;
    QString m_infoY;
    QString m_infoC;
    // "f", "m" and "y" of the current file as the check list's errors carry them (UTF-8).
    QList<QByteArray> m_listedInfo;
    // An error found by the walk: its "e" element is in place (its position among the nodes the
    // walk adds is kept); its values are written by writeErrors, once the walk is over.
    struct TFoundError {
        xmlNodePtr element;  // the "e" element; nullptr for a finding the check list alone carries
        bool listed;         // it also goes into the check list
        int index;
        int errorNo;
        QString name, value, checkName, message, factor, repair;
        QString path;        // of the element the error belongs to
        bool exact = false;  // its name and value are written as given, not trimmed
    };
    std::vector<TFoundError> m_foundErrors;
    size_t m_errorsWritten = 0; // how many of them writeErrors wrote
    size_t m_errorsListed = 0;  // and writeListedErrors
    QString m_progressText;
    int m_progressMax = 1000;
    int m_progressCount = 0;
};

// The number of the last error recorded in this program run (error numbers run on over all files
// and imports), and a way to set it (tests that compare numbered results).
int DataCheckErrorCounter();
void SetDataCheckErrorCounter(int value);

// The number of nodes the expression "//@*|//*|//node()" selects in the document (every element,
// its attributes, and every text, CDATA, comment and processing-instruction node), counted by a
// walk of the tree; the check's progress runs over it. 0 for an empty node.
int CountCheckedNodes(const TDomNode &document);

// Writes a document pretty-printed and encoded as Shift_JIS (CP932), atomically. A character
// CP932 lacks is written as a character reference. True; raises TQError on failure.
bool SaveXmlShiftJis(TXMLDocument &doc, const QString &path);

// The factory the import uses until one is given: a TCheckUnitDomain.
TCheckUnitFactory DefaultCheckUnitFactory();
