// The web benchmarks' installation: a generated site of many items beside a copy of the system
// configuration, and a server over it whose session has chosen that site.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

#include "uTDModWebServer.h"
#include "uTQKorvel.h"
#include "uTQManage.h"

namespace bench {

// What the generated site holds that the benchmark scripts ask for.
struct WebSiteFacts {
    static constexpr const char *kSearchWord = "護岸";     // in the title of every tenth item
    static constexpr const char *kStaticFile = "DOC00001.PDF"; // a delivered file of item 1
    static constexpr int kStaticFileItem = 1;
    static constexpr int kStaticFileBytes = 1024 * 1024;
    static constexpr int kItemsPerContents = 500;
};

// Writes root/prog/CONFIG (a copy of configFolder), root/data/00001 (SITE.XML with `items` items,
// WORKINFO.XML, the delivered file of item 1), root/work, root/tmp, and root/PAGE.XML: the document
// the server renders pages over (SITE.XML with the work contents of WORKINFO.XML), for outside tools.
// The items go into contents of itemsPerContents each (0: kItemsPerContents); one contents of all
// of them makes the whole site one photo list (/index.xsl?contentsid=101).
// Writes the file whole; false when any of it could not be written (opened, written, flushed or
// closed).
bool WriteBytes(const QString &path, const QByteArray &bytes);

// What a generated installation holds besides one site of photo items.
struct WebSiteExtras {
    int sites = 1;               // sites data/00001, data/00002, ... alike
    // "参考図" items nested in each photo item, each with a drawing file; with them the site opens
    // with a small contents (the front page) before its photos.
    int nestedPerItem = 0;
    int photoWidth = 0;          // item 2's photo is a JPEG of this size in every site (0: none)
    int photoHeight = 0;
};
bool GenerateWebSite(const QString &root, const QString &configFolder, int items, QString *error,
                     int itemsPerContents = 0, const WebSiteExtras &extras = {});
// Item 2's photo, when WebSiteExtras made one.
constexpr const char *kPhotoTarget = "/getfile/2/P0000002.JPG";

// A server over a generated installation, with one browser session bound to its site.
class WebInstallation {
public:
    // openSocket: listen on 127.0.0.1 with an ephemeral port; otherwise the handler alone.
    WebInstallation(const QString &root, bool openSocket);
    ~WebInstallation();
    WebInstallation(const WebInstallation &) = delete;
    WebInstallation &operator=(const WebInstallation &) = delete;

    // Starts the server and binds one session to each site as a browser does (each site's front
    // page is made); false with a message on failure.
    bool Start(QString *error);
    // forExit: the process ends next, so nothing is freed (the exit gives the memory back).
    void Stop(bool forExit = false);

    // A GET through the request handler with the session's cookie.
    TWebResponse Get(const QByteArray &target);
    TTDModWebServer &Server() { return *m_server; }
    QByteArray Cookie() const { return m_cookie; }
    // The sessions' cookies, one per site in the order of the site list.
    QList<QByteArray> SiteCookies() const { return m_siteCookies; }
    QString SessionId() const;

private:
    QString m_root;
    IApplicationInfoPtr m_info;
    std::shared_ptr<TApplicatioRunningInfo> m_log;
    std::shared_ptr<TManageManager> m_manager;
    std::unique_ptr<TTDModWebServer> m_server;
    QByteArray m_cookie;
    QList<QByteArray> m_siteCookies;
};

} // namespace bench
