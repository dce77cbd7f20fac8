// Generated deliveries (DeliveryGenerator.h) reshaped as their management files may declare them:
// drawings in the subfolders the drawing management file declares (one and two levels down), its
// names in every shape (alone, with the subfolder written in with "\" or "/", the other order, a
// lower-case extension), the completion drawings in the 2017 layout beside the 2004 layout's DTD
// or not, and management files of a later version delivered with their own DTD.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <random>

#include "DeliveryGenerator.h"
#include "ImportTestSupport.h"
#include "uTQModCommon.h"

namespace korvel::test {

class TDeclaredShapes {
public:
    explicit TDeclaredShapes(unsigned seed) : m_rng(seed ^ 0x5eedu) {}

    // Reshapes the delivery in place; what it did goes to made.made, the files it adds to
    // made.published.
    void Apply(TGeneratedDelivery &made)
    {
        for (int n = 1; n <= made.media.size(); ++n) {
            const QString medium = made.media.at(n - 1);
            for (const char *folder : {"DRAWINGF", "DRAWING"})
                if (QFileInfo(medium + QLatin1Char('/') + QLatin1String(folder)).isDir())
                    reshapeDrawings(made, n, medium, QString::fromLatin1(folder));
        }
        // The photo index names the medium its photos lie on (the generator leaves medium 1).
        for (int n = 2; n <= made.media.size(); ++n) {
            const QString photo = made.media.at(n - 1) + QStringLiteral("/PHOTO/PHOTO.XML");
            if (!QFileInfo(photo).isFile())
                continue;
            QByteArray bytes = readFile(photo);
            bytes.replace(ToCp932(QString::fromUtf8("<メディア番号>1</メディア番号>")),
                          ToCp932(QString::fromUtf8("<メディア番号>%1</メディア番号>").arg(n)));
            writeFile(photo, bytes);
        }
        // Later versions with their own DTD, each at random.
        for (int n = 1; n <= made.media.size(); ++n) {
            const QString medium = made.media.at(n - 1);
            const struct {
                const char *xml, *from, *to, *version;
            } later[] = {{"PHOTO/PHOTO.XML", "PHOTO05.DTD", "PHOTO06.DTD", "05"},
                         {"REPORT/REPORT.XML", "REP04.DTD", "REP06.DTD", "04"},
                         {"DRAWING/DRAWING.XML", "DRAW04.DTD", "DRAW06.DTD", "04"},
                         {"DRAWINGF/DRAWINGF.XML", "DRAW04.DTD", "DRAW06.DTD", "04"}};
            for (const auto &l : later) {
                const QString xml = medium + QLatin1Char('/') + QLatin1String(l.xml);
                if (!QFileInfo(xml).isFile() || !chance(2))
                    continue;
                const QString folder = QFileInfo(xml).path();
                QByteArray bytes = readFile(xml);
                if (!bytes.contains(QByteArray("\"") + l.from + '"'))
                    continue;
                bytes.replace(QByteArray("\"") + l.from + '"', QByteArray("\"") + l.to + '"');
                bytes.replace(QByteArray("DTD_version=\"") + l.version + '"', "DTD_version=\"06\"");
                writeFile(xml, bytes);
                QFile::rename(folder + QLatin1Char('/') + QLatin1String(l.from), folder + QLatin1Char('/') + QLatin1String(l.to));
                // A listed DTD of another layout beside it stays (DRAWF04.DTD by DRAWINGF.XML).
                made.published.remove(QString::number(n) + QLatin1Char(':') + QFileInfo(xml).dir().dirName()
                                      + QLatin1Char('/') + QLatin1String(l.from));
                made.published.insert(QString::number(n) + QLatin1Char(':') + QFileInfo(xml).dir().dirName()
                                      + QLatin1Char('/') + QLatin1String(l.to));
                made.made << QStringLiteral("%1 of version 06 with %2").arg(QLatin1String(l.xml), QLatin1String(l.to));
            }
        }
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    bool chance(int of) { return pick(of) == 0; }

    static void put(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, bytes);
    }

    // The drawing management file of `folder` rewritten in the 2017 layout: its drawings, and new
    // ones at the top, in declared subfolders, named in every shape.
    void reshapeDrawings(TGeneratedDelivery &made, int mediumNo, const QString &medium, const QString &folder)
    {
        const QString root = medium + QLatin1Char('/') + folder;
        const QString xmlName = folder + QStringLiteral(".XML");
        const bool completion = folder == QLatin1String("DRAWINGF");
        // The subfolders declared so far (the generator's SUB01 or KIJUNTEN) stay declared.
        QStringList declared;
        const QByteArray oldBytes = readFile(root + QLatin1Char('/') + xmlName);
        const QString old = oldBytes.contains("encoding=\"UTF-8\"") ? QString::fromUtf8(oldBytes) : FromCp932(oldBytes);
        static const QRegularExpression declaredName(QString::fromUtf8("<追加サブフォルダ名称>([^<]+)</追加サブフォルダ名称>"));
        for (auto it = declaredName.globalMatch(old); it.hasNext();)
            declared << it.next().captured(1);
        QStringList names; // as written in the file
        for (const QString &p21 : QDir(root).entryList({QStringLiteral("*.P21"), QStringLiteral("*.SFC")}, QDir::Files))
            names << p21;
        const QString sample = names.isEmpty() ? QString() : root + QLatin1Char('/') + names.first();
        const QString life = completion ? QStringLiteral("C") : QStringLiteral("D");
        const QStringList subfolders = {QStringLiteral("SUB%1").arg(1 + pick(3), 2, 10, QLatin1Char('0')),
                                        QStringLiteral("SUB09/DEEP")};
        int number = 20;
        auto add = [&](const QString &where, const QString &written, const QString &fileName) {
            const QString path = root + (where.isEmpty() ? QString() : QLatin1Char('/') + where) + QLatin1Char('/') + fileName;
            QDir().mkpath(QFileInfo(path).path());
            if (!sample.isEmpty())
                QFile::copy(sample, path);
            else
                put(path, "ISO-10303-21;\n");
            made.published.insert(QString::number(mediumNo) + QLatin1Char(':') + path.mid(medium.size() + 1));
            names << written;
        };
        for (int i = 0, count = 1 + pick(4); i < count; ++i) {
            const QString sub = subfolders.at(pick(2));
            const QString kind = QStringList{QStringLiteral("PL"), QStringLiteral("PF"), QStringLiteral("CS")}.at(pick(3));
            const QString file = QStringLiteral("%1%2%3%4Z.P21").arg(++number, 3, 10, QLatin1Char('0')).arg(life).arg(pick(10)).arg(kind);
            switch (pick(6)) {
            case 0: // at the top
                add(QString(), file, file);
                break;
            case 1: // alone, in a declared subfolder
                add(sub, file, file);
                break;
            case 2: // with its subfolder, "\"
                add(sub, QString(sub).replace(QLatin1Char('/'), QLatin1Char('\\')) + QLatin1Char('\\') + file, file);
                break;
            case 3: // with its subfolder, "/"
                add(sub, sub + QLatin1Char('/') + file, file);
                break;
            case 4: { // a lower-case extension
                const QString lower = file.left(9) + QStringLiteral("p21");
                add(sub, lower, lower);
                break;
            }
            default: { // the earlier standard's order
                const QString other = life + QString::number(pick(10)) + kind + QStringLiteral("%1Z.P21").arg(number, 3, 10, QLatin1Char('0'));
                add(sub, other, other);
                break;
            }
            }
        }
        declared += subfolders;
        QString common;
        for (const QString &sub : declared)
            common += QString::fromUtf8("<サブフォルダ><追加サブフォルダ名称>%1</追加サブフォルダ名称><追加サブフォルダ名称の概要>図面"
                                        "</追加サブフォルダ名称の概要></サブフォルダ>\r\n")
                          .arg(sub);
        QString drawings;
        for (const QString &name : names)
            drawings += QString::fromUtf8("<図面情報><図面名>図面</図面名><図面ファイル名>%1</図面ファイル名><作成者名>北辰</作成者名>"
                                          "<縮尺>1:500</縮尺><SXFのバージョン>3.1</SXFのバージョン></図面情報>\r\n")
                            .arg(name);
        // Without a DOCTYPE at times: the root tells the layout.
        const bool doctype = !chance(4);
        const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")
                            + (doctype ? QStringLiteral("<!DOCTYPE drawingdata SYSTEM \"DRAW04.DTD\">\r\n") : QString())
                            + QString::fromUtf8("<drawingdata DTD_version=\"04\">\r\n<共通情報><適用要領基準>土木201703-01</適用要領基準>"
                                                "<対象工種-数値>201</対象工種-数値>\r\n")
                            + common + QString::fromUtf8("</共通情報>\r\n") + drawings + QStringLiteral("</drawingdata>\r\n");
        put(root + QLatin1Char('/') + xmlName, xml.toUtf8());
        if (completion) {
            // The 2017 layout's DTD, with the 2004 layout's beside it at random.
            QFile::copy(delivery(QStringLiteral("design-1medium/DRAWING/DRAW04.DTD")), root + QStringLiteral("/DRAW04.DTD"));
            made.published.insert(QString::number(mediumNo) + QStringLiteral(":DRAWINGF/DRAW04.DTD"));
            if (chance(2)) {
                QFile::remove(root + QStringLiteral("/DRAWF04.DTD"));
                made.published.remove(QString::number(mediumNo) + QStringLiteral(":DRAWINGF/DRAWF04.DTD"));
            }
        }
        made.made << QStringLiteral("%1 in the 2017 layout: %2 declared %3").arg(folder, names.join(QLatin1Char(' ')), declared.join(QLatin1Char(',')));
    }

    std::mt19937 m_rng;
};

} // namespace korvel::test
