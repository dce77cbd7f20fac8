// The headless side of the table editor window: the loaded management document, its facility
// type, the tabs the definition list gives for it, the definitions behind them and the save.
#pragma once

#include "uTQXmlTableDef.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class TQXmlDocument;

// One tab: its name and the definition file behind it.
struct TXmlEditTab {
    QString name;
    QString path;
};

// One editing session over a site's WORKINFO.XML.
class TQXmlEditSession {
public:
    TQXmlEditSession();

    // Loads the management document. Raises TQError (the load's message).
    void LoadDocument(const QString &workInfoPath);
    // The facility type of the loaded document; raises TQError "この管理情報は編集できません。"
    // when it is empty.
    QString ReadFacilityType() const;
    // "管理台帳情報編集 (" + facility type + ")".
    static QString Caption(const QString &facilityType);

    // The folder of the definitions: the configuration folder with "xmledit" appended.
    void SetConfigFolder(const QString &configFolder);
    QString XmlEditFolder() const { return m_xmlEditFolder; }
    // Reads CFTABLST.XML and adds a tab for every lst of every DataList named exactly like the
    // facility type. Raises TQError "定義ファイルの読込に失敗しました。" when it cannot be read.
    // A "configfile" that is not a plain file name (separators, "." or "..") gives no tab.
    void LoadTabs(const QString &facilityType);
    // Sets the entry of that name to the path: a new name is appended, a known one keeps its place.
    void AddTab(const QString &name, const QString &path);
    const QList<TXmlEditTab> &Tabs() const { return m_tabs; }
    // The caption of the n-th tab (from 1): name, " (&F", n, ")".
    static QString TabCaption(const QString &name, int n);

    // The definition of a tab, read with GRID.XTR of the definition folder (read once). Raises
    // TQError "定義ファイルの読込に失敗しました。" with the file.
    TXmlTableDef LoadDefinition(int tab);

    std::shared_ptr<TQXmlDocument> Document() const { return m_document; }
    QString WorkInfoPath() const { return m_workInfoPath; }
    // Composes the sf values and writes the document whole to its own file (the old file stays
    // on any failure). False on failure; SaveError then says the file and the reason.
    bool Save();
    QString SaveError() const { return m_document ? m_document->LastSaveError() : QString(); }

private:
    std::shared_ptr<TQXmlDocument> m_document;
    QString m_workInfoPath;
    QString m_xmlEditFolder;
    QList<TXmlEditTab> m_tabs;
    std::optional<TXtrMapping> m_mapping;
};
