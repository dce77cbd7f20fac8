// Deliveries made at random in the published structures: a construction delivery (INDEX_C.XML of
// INDE_C04.DTD) or a design delivery (INDEX_D.XML of INDE_D06.DTD) on one to three media, each
// folder the index may name present or absent, the optional folders and elements within them
// present or absent, and stray files put in at random places. The index, drawing, photo, report
// and folder files come from the delivery fixtures (turned into UTF-8 where they are edited); the
// geology files are written from their published element trees.
#pragma once

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <random>

#include "ImportTestSupport.h"

namespace korvel::test {

struct TGeneratedDelivery {
    QStringList media;   // the medium root folders, medium 1 first
    QString index;       // the index file on medium 1
    QStringList made;    // what was made, for a failure's message
    // The files of the published structure (no stray file), as "<medium number>:<path below the
    // medium root>": each is to be taken in, not only named as left out.
    QSet<QString> published;
    // Entries in folders no entry reads, by "<medium number>:<name in the check list>" (the
    // "\"-path below the root as the check list names it, "\<name>" for a file of the root):
    // the reason each must be named with.
    QMap<QString, QString> named;
    // Files reached by a second way inside their medium (a folder link, a file link), as
    // "<medium number>:<path below the root>" of the way that is neither listed nor named: each
    // is taken in under its other name.
    QSet<QString> takenElsewhere;
    // Folders reached through a folder link too, "<medium number>:<path>" -> the link's path: what
    // they hold may be taken in or named under the link's path.
    QMap<QString, QString> linkedFolders;
};

class TDeliveryGenerator {
public:
    // `widened`: stray names of every kind (dot files, blanks at either end, Japanese), empty
    // folders, a folder link in place of the photo folder, and a folder of names a walk refuses
    // and shapes only the accounting meets; without it the strays are plain ASCII names.
    explicit TDeliveryGenerator(unsigned seed, bool widened = false) : m_rng(seed), m_widened(widened) {}

    // Makes one delivery below `where` (which must not exist yet).
    TGeneratedDelivery Make(const QString &where)
    {
        TGeneratedDelivery out;
        const bool design = chance(2);
        const int mediaCount = 1 + pick(3);
        for (int n = 1; n <= mediaCount; ++n)
            out.media << where + QStringLiteral("/MEDIUM%1").arg(n);
        // Each folder the index names lies whole on one medium.
        auto medium = [&] { return out.media.at(pick(mediaCount)); };
        QStringList baseLines; // the folder elements of 基礎情報
        auto declare = [&](const char *element, const QString &value) {
            baseLines << QStringLiteral("  <%1>%2</%1>").arg(QString::fromUtf8(element), value);
        };
        if (design) {
            if (chance(4, 3)) {
                const QString m = medium();
                copyTree(delivery(QStringLiteral("design-1medium/REPORT")), m + QStringLiteral("/REPORT"));
                declare("報告書フォルダ名", QStringLiteral("REPORT"));
                if (chance(2))
                    declare("報告書オリジナルファイルフォルダ名", QStringLiteral("REPORT/ORG"));
                out.made << QStringLiteral("REPORT on ") + m;
            }
            if (chance(4, 3)) {
                const QString m = medium();
                makeDrawing(m + QStringLiteral("/DRAWING"), out);
                declare("図面フォルダ名", QStringLiteral("DRAWING"));
            }
            if (chance(2)) {
                copyTree(delivery(QStringLiteral("design-1medium/PHOTO")), medium() + QStringLiteral("/PHOTO"));
                declare("写真フォルダ名", QStringLiteral("PHOTO"));
                out.made << QStringLiteral("PHOTO");
            }
            if (chance(2)) {
                makeBoring(medium() + QStringLiteral("/BORING"), out);
                declare("地質データフォルダ名", QStringLiteral("BORING"));
            }
        } else {
            if (chance(2)) {
                const QString m = medium() + QStringLiteral("/DRAWINGS");
                for (int i = 1, files = 1 + pick(3); i <= files; ++i)
                    put(m + QStringLiteral("/DRAW%1.PDF").arg(i, 4, 10, QLatin1Char('0')), "%PDF-1.4\n");
                declare("発注図フォルダ名", QStringLiteral("DRAWINGS"));
                if (chance(2)) {
                    put(m + QStringLiteral("/ORG/SPEC0001.PDF"), "%PDF-1.4\n");
                    if (chance(2))
                        put(m + QStringLiteral("/ORG/SPEC0002.DOCX"), "PK\x03\x04");
                    declare("特記仕様書オリジナルファイルフォルダ名", QStringLiteral("DRAWINGS/ORG"));
                    out.made << QStringLiteral("DRAWINGS/ORG");
                }
            }
            for (const char *folder : {"MEET", "PLAN"}) {
                if (!chance(2))
                    continue;
                const QString name = QString::fromLatin1(folder);
                copyTree(delivery(QStringLiteral("construction-folders/") + name), medium() + QLatin1Char('/') + name);
                declare(name == QLatin1String("MEET") ? "打合せ簿フォルダ名" : "施工計画書フォルダ名", name);
                if (chance(2))
                    declare(name == QLatin1String("MEET") ? "打合せ簿オリジナルファイルフォルダ名" : "施工計画書オリジナルファイルフォルダ名",
                            name + QStringLiteral("/ORG"));
                out.made << name;
            }
            if (chance(2)) {
                copyTree(delivery(QStringLiteral("construction-1medium/DRAWINGF")), medium() + QStringLiteral("/DRAWINGF"));
                declare("完成図フォルダ名", QStringLiteral("DRAWINGF"));
                out.made << QStringLiteral("DRAWINGF");
            }
            if (chance(2)) {
                copyTree(delivery(QStringLiteral("construction-1medium/PHOTO")), medium() + QStringLiteral("/PHOTO"));
                declare("写真フォルダ名", QStringLiteral("PHOTO"));
                out.made << QStringLiteral("PHOTO");
            }
            if (chance(2)) {
                makeBoring(medium() + QStringLiteral("/BORING"), out);
                declare("地質データフォルダ名", QStringLiteral("BORING"));
            }
            if (chance(2)) {
                const QString m = medium() + QStringLiteral("/OTHRS");
                copyTree(delivery(QStringLiteral("construction-folders/OTHRS")), m);
                declare("その他フォルダ名", QStringLiteral("OTHRS"));
                for (const char *org : {"ORG001", "ORG002"})
                    if (chance(2))
                        baseLines << QStringLiteral("  <その他オリジナルフォルダ情報>\n   <その他オリジナルファイルフォルダ名>OTHRS/%1"
                                                    "</その他オリジナルファイルフォルダ名>\n   <その他オリジナルファイルフォルダ日本語名>資料"
                                                    "</その他オリジナルファイルフォルダ日本語名>\n  </その他オリジナルフォルダ情報>")
                                         .arg(QString::fromLatin1(org));
                out.made << QStringLiteral("OTHRS");
            }
        }
        // The index and its DTD on every medium, numbered.
        const QString fixture = design ? QStringLiteral("design-1medium/") : QStringLiteral("construction-1medium/");
        const QString indexName = design ? QStringLiteral("INDEX_D.XML") : QStringLiteral("INDEX_C.XML");
        const QString dtdName = design ? QStringLiteral("INDE_D06.DTD") : QStringLiteral("INDE_C04.DTD");
        const QString index = asUtf8Xml(readFile(delivery(fixture + indexName)));
        for (int n = 1; n <= mediaCount; ++n) {
            const QString m = out.media.at(n - 1);
            QDir().mkpath(m);
            QString text = index;
            text.replace(QRegularExpression(QStringLiteral("<メディア番号>\\d+</メディア番号>")),
                         QStringLiteral("<メディア番号>%1</メディア番号>").arg(n));
            text.replace(QRegularExpression(QStringLiteral("<メディア総枚数>\\d+</メディア総枚数>")),
                         QStringLiteral("<メディア総枚数>%1</メディア総枚数>").arg(mediaCount));
            // The folder elements made here stand after 適用要領基準, in the published order.
            static const QRegularExpression folders(QStringLiteral("(</適用要領基準>\\r?\\n)(.*?)( </基礎情報>)"),
                                                     QRegularExpression::DotMatchesEverythingOption);
            text.replace(folders, QStringLiteral("\\1") + baseLines.join(QStringLiteral("\r\n"))
                                      + (baseLines.isEmpty() ? QString() : QStringLiteral("\r\n")) + QStringLiteral("\\3"));
            put(m + QLatin1Char('/') + indexName, text.toUtf8());
            QFile::copy(delivery(fixture + dtdName), m + QLatin1Char('/') + dtdName);
        }
        out.index = out.media.first() + QLatin1Char('/') + indexName;
        out.made.prepend(QStringLiteral("%1 on %2 media").arg(design ? "design" : "construction").arg(mediaCount));
        for (int n = 1; n <= mediaCount; ++n) {
            const QString m = out.media.at(n - 1);
            for (QDirIterator it(m, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
                out.published.insert(QString::number(n) + QLatin1Char(':') + it.next().mid(m.size() + 1));
        }
        // Stray files: in folders made above, below them, or in folders of their own.
        for (int i = 0, strays = pick(6); i < strays; ++i) {
            const QString m = out.media.at(pick(mediaCount));
            QStringList folders{QString()};
            for (QDirIterator it(m, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();)
                folders << it.next().mid(m.size() + 1);
            QString folder = folders.at(pick(int(folders.size())));
            if (chance(3))
                folder += (folder.isEmpty() ? QString() : QStringLiteral("/")) + QStringLiteral("EXTRA%1").arg(pick(3));
            if (chance(4))
                folder += (folder.isEmpty() ? QString() : QStringLiteral("/")) + QStringLiteral("DEEP/DEEPER");
            static const char *const names[] = {"NOTE%1.TXT", "memo%1.txt", "SCAN%1.PDF", "IMG%1.JPG", "DATA%1.CSV",
                                                ".note%1", "memo%1.txt ", " lead%1.txt", "\xe5\x86\x99\xe7\x9c\x9f%1.JPG"};
            const QString name = QString::fromUtf8(names[pick(m_widened ? 9 : 5)]).arg(i);
            const QString path = (folder.isEmpty() ? m : m + QLatin1Char('/') + folder) + QLatin1Char('/') + name;
            put(path, "stray\n");
            out.made << QStringLiteral("stray ") + path.mid(where.size() + 1);
        }
        if (!m_widened)
            return out;
        // Empty folders here and there: nothing to take in or name.
        for (int i = 0, empties = pick(3); i < empties; ++i) {
            const QString m = out.media.at(pick(mediaCount));
            QDir().mkpath(m + QStringLiteral("/EMPTY%1/INNER").arg(i));
            out.made << QStringLiteral("empty folder EMPTY%1 on %2").arg(i).arg(m);
        }
        if (chance(2))
            linkPhotoFolder(out);
        if (chance(2))
            oddEntries(out);
        return out;
    }

    // The reason a file no entry reads is named with.
    static QString notTakenReason() { return QString::fromUtf8("取込み対象のフォルダに無いため取り込みませんでした。"); }

private:
    // 0 .. n-1
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    // True in `in` of `of` cases.
    bool chance(int of, int in = 1) { return pick(of) < in; }

    static void put(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, bytes);
    }

    // A CP932 XML file as UTF-8 text declaring UTF-8.
    static QString asUtf8Xml(const QByteArray &cp932)
    {
        iconv_t cd = iconv_open("UTF-8", "CP932");
        QByteArray out(cp932.size() * 3 + 16, '\0');
        char *in = const_cast<char *>(cp932.constData());
        size_t inLeft = size_t(cp932.size());
        char *to = out.data();
        size_t outLeft = size_t(out.size());
        iconv(cd, &in, &inLeft, &to, &outLeft);
        iconv_close(cd);
        out.truncate(out.size() - qsizetype(outLeft));
        return QString::fromUtf8(out).replace(QStringLiteral("encoding=\"Shift_JIS\""), QStringLiteral("encoding=\"UTF-8\""));
    }

    // A DRAW04 drawing folder: the fixture's drawing, and at random a subfolder its DRAWING.XML
    // declares (サブフォルダ/追加サブフォルダ名称) holding files.
    void makeDrawing(const QString &folder, TGeneratedDelivery &out)
    {
        copyTree(delivery(QStringLiteral("design-1medium/DRAWING")), folder);
        out.made << QStringLiteral("DRAWING");
        if (!chance(2))
            return;
        const QString sub = chance(2) ? QStringLiteral("SUB01") : QStringLiteral("KIJUNTEN");
        QString xml = asUtf8Xml(readFile(folder + QStringLiteral("/DRAWING.XML")));
        xml.replace(QStringLiteral("<追加サブフォルダ名称></追加サブフォルダ名称>"),
                    QStringLiteral("<追加サブフォルダ名称>%1</追加サブフォルダ名称>").arg(sub));
        xml.replace(QStringLiteral("<追加サブフォルダ名称の概要></追加サブフォルダ名称の概要>"),
                    QStringLiteral("<追加サブフォルダ名称の概要>参考資料</追加サブフォルダ名称の概要>"));
        put(folder + QStringLiteral("/DRAWING.XML"), xml.toUtf8());
        for (int i = 1, files = 1 + pick(3); i <= files; ++i)
            put(folder + QLatin1Char('/') + sub + QStringLiteral("/REF%1.PDF").arg(i), "%PDF-1.4\n");
        out.made << QStringLiteral("DRAWING/") + sub;
    }

    // A geology folder: BORING.XML, and its subfolders with their own management files (COREPIC.XML
    // in PIC, OTHRFLS.XML in OTHRS), each present or absent.
    void makeBoring(const QString &folder, TGeneratedDelivery &out)
    {
        auto xml = [](const char *doctype, const char *dtd, const QString &body) {
            return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE %1 SYSTEM \"%2\">\r\n")
                        .arg(QString::fromLatin1(doctype), QString::fromLatin1(dtd))
                    + body)
                .toUtf8();
        };
        put(folder + QStringLiteral("/BRG0200.DTD"), "<!ELEMENT BORING ANY>\n");
        const bool data = chance(2);
        const bool log = chance(2);
        QString boring = QStringLiteral("<BORING DTD_version=\"2.00\">\r\n <基礎情報><適用要領基準>土木201603-01</適用要領基準></基礎情報>\r\n"
                                        " <ボーリング情報>\r\n  <ボーリング名>No.1</ボーリング名>\r\n  <ボーリング連番>1</ボーリング連番>\r\n");
        if (data) {
            put(folder + QStringLiteral("/DATA/BED0001.XML"),
                xml("BED", "BED0400.DTD", QStringLiteral("<BED>\r\n <標題情報/>\r\n</BED>\r\n")));
            put(folder + QStringLiteral("/DATA/BED0400.DTD"), "<!ELEMENT BED ANY>\n");
            boring += QStringLiteral("  <ボーリング交換用データ>\r\n   <ボーリング交換用データファイル名>BED0001.XML</ボーリング交換用データファイル名>\r\n"
                                     "   <ボーリング交換用データ作成ソフトウェア名>SOFT 1.0</ボーリング交換用データ作成ソフトウェア名>\r\n  </ボーリング交換用データ>\r\n");
        }
        if (log) {
            put(folder + QStringLiteral("/LOG/BRG0001.PDF"), "%PDF-1.4\n");
            boring += QStringLiteral("  <電子柱状図>\r\n   <電子柱状図ファイル名>BRG0001.PDF</電子柱状図ファイル名>\r\n"
                                     "   <電子柱状図作成ソフトウェア名>SOFT 1.0</電子柱状図作成ソフトウェア名>\r\n  </電子柱状図>\r\n");
        }
        boring += QStringLiteral(" </ボーリング情報>\r\n</BORING>\r\n");
        put(folder + QStringLiteral("/BORING.XML"), xml("BORING", "BRG0200.DTD", boring));
        out.made << QStringLiteral("BORING");
        if (chance(2)) {
            // Core photos with their index COREPIC.XML.
            QString pics = QStringLiteral("<COREPICTURE DTD_version=\"1.10\">\r\n <基礎情報><適用要領基準>土木201603-01</適用要領基準></基礎情報>\r\n");
            for (int i = 1, photos = 1 + pick(3); i <= photos; ++i) {
                const QString name = QStringLiteral("C0001%1.JPG").arg(i, 3, 10, QLatin1Char('0'));
                put(folder + QStringLiteral("/PIC/") + name, "\xFF\xD8\xFF\xD9");
                pics += QStringLiteral(" <デジタルコア写真情報>\r\n  <写真ファイル名>%1</写真ファイル名>\r\n  <ボーリング名>No.1</ボーリング名>\r\n"
                                       "  <ボーリング連番>1</ボーリング連番>\r\n  <コア上端深度>0.00</コア上端深度>\r\n  <コア下端深度>5.00</コア下端深度>\r\n"
                                       " </デジタルコア写真情報>\r\n")
                            .arg(name);
            }
            pics += QStringLiteral("</COREPICTURE>\r\n");
            put(folder + QStringLiteral("/PIC/COREPIC.XML"), xml("COREPICTURE", "CPIC0110.DTD", pics));
            put(folder + QStringLiteral("/PIC/CPIC0110.DTD"), "<!ELEMENT COREPICTURE ANY>\n");
            out.made << QStringLiteral("BORING/PIC");
        }
        if (chance(2)) {
            put(folder + QStringLiteral("/OTHRS/OTHR0001.PDF"), "%PDF-1.4\n");
            put(folder + QStringLiteral("/OTHRS/OTHRFLS.XML"),
                xml("OTHERFILES", "OTHR0110.DTD",
                    QStringLiteral("<OTHERFILES DTD_version=\"1.10\">\r\n <基礎情報><適用要領基準>土木201603-01</適用要領基準></基礎情報>\r\n"
                                   " <その他電子情報>\r\n  <電子データファイル名>OTHR0001.PDF</電子データファイル名>\r\n"
                                   "  <電子データ用ソフトウェア名>PDF 1.7</電子データ用ソフトウェア名>\r\n"
                                   "  <電子データファイル内容>試験記録</電子データファイル内容>\r\n </その他電子情報>\r\n</OTHERFILES>\r\n")));
            put(folder + QStringLiteral("/OTHRS/OTHR0110.DTD"), "<!ELEMENT OTHERFILES ANY>\n");
            out.made << QStringLiteral("BORING/OTHRS");
        }
        if (chance(3)) {
            put(folder + QStringLiteral("/TEST/TEST0001.PDF"), "%PDF-1.4\n");
            out.made << QStringLiteral("BORING/TEST");
        }
    }

    // The photo folder PHOTO/PIC moved to PHOTO/PICREAL with a folder link PIC -> PICREAL in its
    // place: the photos are taken in through the link.
    void linkPhotoFolder(TGeneratedDelivery &out)
    {
        for (int n = 1; n <= out.media.size(); ++n) {
            const QString m = out.media.at(n - 1);
            const QString pic = m + QStringLiteral("/PHOTO/PIC");
            if (!QFileInfo(pic).isDir() || QFileInfo(pic).isSymLink())
                continue;
            if (!QDir().rename(pic, m + QStringLiteral("/PHOTO/PICREAL")))
                return;
            ::symlink("PICREAL", QFile::encodeName(pic).constData());
            out.linkedFolders.insert(QString::number(n) + QStringLiteral(":PHOTO/PICREAL"), QStringLiteral("PHOTO/PIC"));
            for (QDirIterator it(m + QStringLiteral("/PHOTO/PICREAL"), QDir::Files); it.hasNext();)
                out.takenElsewhere.insert(QString::number(n) + QLatin1Char(':') + it.next().mid(m.size() + 1));
            out.made << QStringLiteral("PHOTO/PIC -> PICREAL on ") + m;
            return;
        }
    }

    // A folder of its own that no entry reads, holding names a walk refuses and the shapes the
    // accounting alone meets: control characters, a name that is not UTF-8, blanks at the end,
    // letter-case twins (two files, a file and a folder), a link to a file taken in, a link whose
    // target is gone, and a chain of folder links.
    void oddEntries(TGeneratedDelivery &out)
    {
        const int n = 1 + pick(int(out.media.size()));
        const QString m = out.media.at(n - 1);
        const QString folder = QStringLiteral("ODD%1").arg(pick(10));
        const QByteArray raw = QFile::encodeName(m + QLatin1Char('/') + folder);
        QDir().mkpath(m + QLatin1Char('/') + folder);
        const QString shown = QString::fromUtf8(" 名前の読めない文字は\\xNNの形で示しています。");
        auto named = [&](const QString &listedName, const QString &reason) {
            out.named.insert(QString::number(n) + QLatin1Char(':') + folder + QLatin1Char('\\') + listedName, reason);
        };
        auto file = [&](const QByteArray &name) {
            const int fd = ::open((raw + '/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                (void)!::write(fd, "odd\n", 4);
                ::close(fd);
            }
        };
        struct TOdd {
            const char *raw;
            const char *listed; // as the check list names it
            bool escaped;       // shown with \xNN
        };
        static const TOdd odds[] = {
            {"BEL\a.TXT", "BEL\\x07.TXT", true},
            {"ESC\x1b[1m.TXT", "ESC\\x1B[1m.TXT", true},
            {"TAB\tNAME.TXT", "TAB\\x09NAME.TXT", true},
            {"\x83\x65\x83\x58\x83\x67.TXT", "\\x83e\\x83X\\x83g.TXT", true},
            {"BLANK.TXT ", "BLANK.TXT ", false},
            {"twin.txt", "twin.txt", false},
            {"TWIN.TXT", "TWIN.TXT", false},
            {"docs", "docs", false},
            {"DOCS/inside.txt", "DOCS\\inside.txt", false},
        };
        for (const TOdd &odd : odds) {
            if (!chance(3, 2))
                continue;
            const QByteArray name(odd.raw);
            if (name.contains('/'))
                ::mkdir((raw + '/' + name.left(name.indexOf('/'))).constData(), 0755);
            file(name);
            named(QString::fromUtf8(odd.listed), notTakenReason() + (odd.escaped ? shown : QString()));
            out.made << QStringLiteral("odd %1/%2").arg(folder, QString::fromUtf8(odd.listed));
        }
        if (chance(2)) {
            ::symlink("MISSING.TXT", (raw + "/GONE.LNK").constData());
            named(QStringLiteral("GONE.LNK"), QString::fromUtf8("リンク先が無いリンクのため取り込みませんでした。"));
            out.made << QStringLiteral("odd %1/GONE.LNK -> MISSING.TXT").arg(folder);
        }
        // A link to the index, which every medium's index entry takes in.
        if (chance(2)) {
            ::symlink(QFile::encodeName(QStringLiteral("../") + QFileInfo(out.index).fileName()).constData(),
                      (raw + "/INDEX.LNK").constData());
            out.takenElsewhere.insert(QString::number(n) + QLatin1Char(':') + folder + QStringLiteral("/INDEX.LNK"));
            out.made << QStringLiteral("odd %1/INDEX.LNK -> the index").arg(folder);
        }
        // Levels each holding two links to the level below: the one file at the bottom is named once.
        if (chance(2)) {
            ::mkdir((raw + "/L0").constData(), 0755);
            file("L0/leaf.txt");
            named(QStringLiteral("L0\\leaf.txt"), notTakenReason());
            for (int i = 1; i <= 8; ++i) {
                const QByteArray level = raw + "/L" + QByteArray::number(i);
                ::mkdir(level.constData(), 0755);
                for (const char *link : {"/a", "/b"})
                    ::symlink(("../L" + QByteArray::number(i - 1)).constData(), (level + link).constData());
            }
            out.made << QStringLiteral("odd %1/L1..L8 -> the level below").arg(folder);
        }
    }

    std::mt19937 m_rng;
    bool m_widened = false;
};

} // namespace korvel::test
