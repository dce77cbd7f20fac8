// Shared set-up of the management data tests: a scratch copy of the fixture site with the files
// that the system copied into its medium folders, and a loaded domain with a fixed clock.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "uTQManageEditor.h"

namespace mgtest {

inline QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

struct SiteFixture {
    SiteFixture()
    {
        site = dir.file("site");
        base = dir.file("prog");
        QDir().mkpath(site);
        QDir().mkpath(base);
        for (const char *name : {"SITE.XML", "WORKINFO.XML"}) {
            const QString n = QString::fromLatin1(name);
            QFile::copy(korvel::test::fixturePath("manageeditor/site/" + n), site + "/" + n);
            QFile::setPermissions(site + "/" + n, QFile::ReadOwner | QFile::WriteOwner);
        }
        // Files the system copied: medium 3 (drawings) and medium 7 (reference folder).
        for (const char *rel : {"00003/DRAWING/D0PL001Z.P21", "00003/DRAWING/REF001.JPG", "KEEP.TXT",
                                "00007/REF/a.txt", "00007/REF/b.txt"})
            korvel::test::writeFile(site + "/" + QString::fromLatin1(rel), "data");
        TManageDataDomainOptions options;
        options.clock = [this] { return now; };
        domain = std::make_shared<TManageDataDomain>(options);
        domain->SetBaseFolder(base + "/");
    }
    bool load() { return domain->Load(site); }
    bool exists(const QString &rel) const { return QFileInfo::exists(site + "/" + rel); }
    // First match of an XPath in SITE.XML (or WORKINFO.XML) of the domain.
    TDomNode siteNode(const QString &xpath) const
    {
        return SelectNode(*domain->GetSiteDocument(), xpath);
    }
    TDomNode manageNode(const QString &xpath) const
    {
        return SelectNode(*domain->GetManageDocument(), xpath);
    }
    QString siteAttr(const QString &xpath, const char *name) const
    {
        return siteNode(xpath).GetAttribute(QString::fromLatin1(name));
    }

    korvel::test::ScratchDir dir;
    QString site;
    QString base;
    QDateTime now = QDateTime(QDate(2024, 1, 31), QTime(15, 30, 0));
    std::shared_ptr<TManageDataDomain> domain;
};

} // namespace mgtest
