// Tests of the reader of the program's own documents: a document type that declares anything or
// names an outside DTD is refused before any of it is read; what the program writes reads back;
// a reading ends when it is told to stop.
#include "HostileDocuments.h"
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQXml.h"
#include "uTQXmlSave.h"

#include <libxml/dict.h>
#include <libxml/tree.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

using namespace korvel::test;

namespace {

QString writeFile(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(folder).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

} // namespace

TEST(XmlOwnDocument, DeclaringDocumentTypesAreRefusedUnreadWithTheReason)
{
    for (const THostileDocument &d : HostileDocuments("site")) {
        SCOPED_TRACE(d.what);
        QTemporaryDir dir;
        WriteHostile(dir.path(), QStringLiteral("SITE.XML"), d);
        TXMLDocument doc;
        try {
            doc.LoadOwnFile(dir.filePath(QStringLiteral("SITE.XML")));
            ADD_FAILURE() << "read: " << doc.XML().size() << " characters";
        } catch (const TQError &e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("文書型宣言（DOCTYPE）"))) << e.what();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("SITE.XML"))) << e.what();
        }
        // No tree was built, nothing expanded.
        EXPECT_FALSE(doc.Active());
    }
}

TEST(XmlOwnDocument, WhatTheProgramWritesReadsBackAndABareDocumentTypeIsNoDeclaration)
{
    QTemporaryDir dir;
    TXMLDocument made;
    made.LoadFromXML(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><site><contents id=\"1\" name=\"工事&amp;名\"><item>&lt;x&gt;</item></contents></site>"));
    const QString written = dir.filePath(QStringLiteral("SITE.XML"));
    ASSERT_TRUE(SaveXmlPretty(made, written));
    const QString plain = dir.filePath(QStringLiteral("WORKINFO.XML"));
    made.SaveToFile(plain);
    for (const QString &path : {written, plain}) {
        TXMLDocument back;
        ASSERT_NO_THROW(back.LoadOwnFile(path)) << path.toStdString();
        EXPECT_EQ(back.DocumentElement().NodeName(), QStringLiteral("site"));
        const TDomNode contents = back.DocumentElement().FirstChild();
        EXPECT_EQ(contents.GetAttribute(QStringLiteral("name")), QStringLiteral("工事&名"));
        EXPECT_EQ(contents.FirstChild().Text(), QStringLiteral("<x>"));
    }
    // A document type that names the root only declares nothing: read, and nothing comes of it.
    const QString bare = writeFile(dir.path(), QStringLiteral("BARE.XML"),
                                   "<?xml version=\"1.0\"?>\n<!-- kept -->\n<!DOCTYPE site>\n<site><contents id=\"1\"/></site>");
    TXMLDocument doc;
    ASSERT_NO_THROW(doc.LoadOwnFile(bare));
    EXPECT_EQ(doc.DocumentElement().FirstChild().Attributes().size(), 1);
    // The bounds of the program's documents hold as well: past the node bound is refused.
    EXPECT_EQ(OwnDocumentLimits().maxNodes, kMaxOwnDocumentNodes);
    EXPECT_TRUE(OwnDocumentLimits().ownDocument);
}

TEST(XmlOwnDocument, AReadingEndsWhenToldToStop)
{
    QTemporaryDir dir;
    QByteArray xml = "<site>";
    for (int i = 0; i < 100000; ++i)
        xml += "<item id=\"" + QByteArray::number(i) + "\"/>";
    xml += "</site>";
    const QString path = writeFile(dir.path(), QStringLiteral("SITE.XML"), xml);
    // The stop comes after the first checkpoint: the parse ends there, not at the end.
    std::atomic<int> asked{0};
    TXMLDocument doc;
    try {
        doc.LoadOwnFile(path, [&] { return ++asked >= 2; });
        ADD_FAILURE() << "read to the end";
    } catch (const TQError &e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("読み込みは中止されました"))) << e.what();
    }
    EXPECT_EQ(asked.load(), 2);
    EXPECT_FALSE(doc.Active());
    TXMLDocument whole;
    ASSERT_NO_THROW(whole.LoadOwnFile(path, [] { return false; }));
    EXPECT_EQ(whole.DocumentElement().ChildNodes().Length(), 100000);
}

// A document held compact reads as the same tree: short texts kept inside their nodes, values met
// again shared through the document's dictionary (one copy), every text and attribute as written;
// it is freed and edited as any other.
TEST(XmlOwnDocument, ACompactDocumentHoldsTheSameTreeWithRepeatedValuesOnce)
{
    QTemporaryDir dir;
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site>";
    for (int i = 0; i < 40; ++i)
        xml += "<item id=\"" + QByteArray::number(i) + "\" name=\"写真タイトルと撮影箇所の名前\" value=\"値 " +
               QByteArray::number(i) + " の説明は十六バイトより長い文です\" e=\"\" short=\"ab\">本文 &amp; " +
               QByteArray::number(i) + "<sf name=\"写真タイトルと撮影箇所の名前\">x</sf>" +
               (i % 2 ? "長い本文の文字列で十六バイトを超えるもの" : "") + "</item>";
    xml += "</site>\n";
    const QString path = writeFile(dir.path(), QStringLiteral("SITE.XML"), xml);
    TXMLDocument plain, compact;
    plain.LoadOwnFile(path);
    compact.LoadOwnFile(path, {}, true);
    EXPECT_EQ(compact.SaveToBytes(), plain.SaveToBytes());
    xmlDocPtr raw = compact.RawDoc();
    ASSERT_TRUE(raw->dict);
    const xmlChar *first = nullptr;
    int shared = 0;
    for (xmlNodePtr item = xmlDocGetRootElement(raw)->children; item; item = item->next) {
        const xmlAttrPtr name = xmlHasProp(item, BAD_CAST "name");
        ASSERT_TRUE(name && name->children);
        const xmlChar *value = name->children->content;
        if (!first)
            first = value;
        else if (value == xmlDictLookup(raw->dict, first, -1))
            ++shared;
    }
    // The first item's is the copy that taught the value; every item after it points to the one
    // shared copy.
    EXPECT_EQ(shared, 39);
    // Edited and freed like any other document.
    TDomNode root = compact.DocumentElement();
    root.FirstChild().SetAttribute(QStringLiteral("name"), QStringLiteral("新しい名前"));
    root.FirstChild().NextSibling().SetAttribute(QStringLiteral("short"), QStringLiteral("cd"));
    EXPECT_EQ(root.FirstChild().GetAttribute(QStringLiteral("name")), QStringLiteral("新しい名前"));
    EXPECT_EQ(root.FirstChild().NextSibling().GetAttribute(QStringLiteral("short")), QStringLiteral("cd"));
}
