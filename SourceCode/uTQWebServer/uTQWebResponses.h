// The response builder: answers one request bound to a site with a file, an image or an XSL page.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "uTQWebServerCommon.h"
#include "uTQWebSiteTables.h"
#include "uTQXslt.h"

// ---------------------------------------------------------------------------------------------
// Response builder
// ---------------------------------------------------------------------------------------------

// Image mode of a request: 3 send TIFF as stored, 0 convert to JPEG, 1 convert to PNG.
enum : quint8 { kImageModeJpeg = 0, kImageModePng = 1, kImageModeAsIs = 3 };

// Answers one request bound to a site: a file of the configuration folder, a delivered file of
// the site (/getfile/<item id>/<name>) with JPEG scaling and TIFF conversion, an XSL page
// rendered over the site document or a search result, or an XML file with its own stylesheet.
class TQResStream {
public:
    TQResStream() = default;

    void SetTransfer(bool transfer) { m_transfer = transfer; }
    void SetRequestPath(const QString &path) { m_requestPath = path; }
    void SetReferer(const QString &referer) { m_referer = referer; }
    void SetImageMode(quint8 mode) { m_imageMode = mode; }
    void SetSite(TQSiteDataPtr site) { m_site = std::move(site); }
    void SetResponse(TWebResponse *response) { m_response = response; }
    void SetQueryParams(const TWebParams &params) { m_query = params; }
    void SetConvertFolder(const QString &folder) { m_convertFolder = folder; }
    void SetUserParams(const std::optional<TWebParams> &params) { m_userParams = params; }

    // Builds the whole answer; false when the chosen branch fails.
    bool Response();
    // With heavy work deferred, Response() stops before a page render (searches included), an XML
    // transfer or a picture conversion: HasDeferred() is then true and RunDeferred() does the rest
    // (on a worker thread); false when that fails.
    void SetDeferHeavy(bool defer) { m_deferHeavy = defer; }
    bool HasDeferred() const { return m_deferred != Deferred::None; }
    // The deferred work is a picture conversion.
    bool HasDeferredConversion() const { return m_deferred == Deferred::Jpeg || m_deferred == Deferred::Tiff; }
    bool RunDeferred();
    // A deferred page asks for its memory instead of waiting for it on its thread: RunDeferred()
    // then stops with MemoryWanted() > 0 (and HasDeferred() true); the caller gets the bytes from
    // the budget however it waits, hands them over with GiveMemory (null: none came, the page
    // answers that it could not be made) and calls RunDeferred() again.
    void SetAskForMemory(bool ask) { m_askForMemory = ask; }
    qint64 MemoryWanted() const { return m_memoryWanted; }
    void GiveMemory(TWebMemoryBudget::HoldPtr hold);

    bool IsGetFile() const;
    bool IsGetResFile() const;
    // Fills the item fields from a /getfile/<item id>/<name> path.
    void SetRequestGetFileInfo();
    bool ResponseGetFile();
    bool ResponseHtml();
    bool ResponseTransferXml();

    QString ResolvedPath() const { return m_resolvedPath; }
    QString LocaleId() const { return m_localeId; }

private:
    const TQWebServerEnv &env() const { return m_site->Env(); }
    // The file of the configuration folder opened for the answer (null when there is none).
    TWebFilePtr openConfig(const QString &relative) const;
    // The file of that name in the request's location folder, contained in the location's root,
    // opened for the answer: the descriptor is what was checked, and the answer is read, stat'ed
    // and sent from it alone.
    TWebFilePtr openLocation(const QString &name) const;
    // Sends the open file; a text type without a charset gets the one the file's bytes show. A
    // null file gives "404".
    bool sendFile(const TWebFilePtr &file, const QByteArray &contentType);
    // Headers of a delivered file: a sandbox for pages and documents, no type sniffing.
    void guardDelivered();
    void sendJpegFile(const TWebFilePtr &file);
    void sendTiffFile(const TWebFilePtr &file);
    TWebFilePtr placeholder(const QString &medium) const;
    // The answer for a delivered file that is not there: the picture or page asking for the
    // medium when the location's files stay on a medium, else a page saying the file is missing.
    // A picture answer names the medium as the placeholder pictures are named (pictureMedium).
    void missingFile(bool picture, const QString &pictureMedium = QString());
    void mimeOf(const QString &extension, QString &contentType, int &kind) const;

    QString m_filePath;
    TWebFilePtr m_pageFile;   // the stylesheet or XML file of the page, opened once
    QString m_convertFolder;
    QString m_requestPath;
    QString m_referer;
    TQSiteDataPtr m_site;
    TWebParams m_query;
    quint8 m_imageMode = kImageModeAsIs;
    bool m_transfer = false;
    QString m_contentType;
    TWebResponse *m_response = nullptr;
    int m_quality = 0;
    QString m_localeId;
    QString m_folder;
    QString m_root;
    QString m_medium;
    bool m_onMedium = false;   // the location's files stay on their medium (a registered site)
    TWebFilePtr m_checkedFile; // the requested name's file, opened when the request was resolved
    QString m_itemId;
    QString m_storedName;
    QString m_extension;
    QString m_resolvedPath;
    QString m_pageText;
    std::optional<TWebParams> m_userParams;
    enum class Deferred { None, Html, TransferXml, Jpeg, Tiff };
    bool m_deferHeavy = false;
    Deferred m_deferred = Deferred::None;
    TWebFilePtr m_deferredFile; // the checked file a deferred conversion reads
    // Notes the heavy branch when it is deferred (true: Response() stops here).
    bool defer(Deferred what);
    // A page: its stylesheet loaded with the session's stored values, and the key and selectors
    // of its estimate.
    void preparePage();
    std::unique_ptr<TQXslTransform> m_transform;
    QString m_pageKey;
    QStringList m_pageSelectors;
    bool m_askForMemory = false;
    qint64 m_memoryWanted = 0;
    bool m_memoryAnswered = false;          // GiveMemory was called
    TWebMemoryBudget::HoldPtr m_hold;
    qint64 m_outgrownBytes = 0;             // a first build ended past its share, at this many bytes
};
