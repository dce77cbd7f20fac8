// libFuzzer target of the XML layer: loads arbitrary bytes as a document (and as Unicode text),
// then runs an XPath taken from the input, a literal-quoted selection, the merge, the identity
// stylesheet of the pretty saver and the plain serialiser over the result.
// Input: the first line is the XPath expression, the rest is the document.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "uTQError.h"
#include "uTQXml.h"
#include "uTQXslt.h"

namespace {

// Whether every character of the text may appear in an XML document.
bool xmlCharsOnly(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF)
            return false;
    }
    return true;
}

const char *kIdentity =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"xml\" encoding=\"UTF-8\" indent=\"yes\" cdata-section-elements=\"item\"/>"
    "<xsl:template match=\"@*|*|text()\"><xsl:copy><xsl:apply-templates select=\"@*|*|text()\"/></xsl:copy>"
    "</xsl:template></xsl:stylesheet>";

void exercise(TXMLDocument &doc, const QString &xpath)
{
    if (ICustomNodeListPtr list = SelectNodes(doc, xpath)) {
        int seen = 0;
        while (list->Next() && ++seen < 64) {
            list->GetText();
            list->GetAttribute(QStringLiteral("name"));
            if (ICustomNodePtr node = list->GetCustomNode())
                node->GetNode().Xml();
        }
    }
    // A literal built by the helper always gives a valid expression, whatever the text holds.
    const QString quoted = QStringLiteral("//*[@name=") + XPathLiteral(xpath) + QStringLiteral("]");
    if (!SelectNodes(doc, quoted) && xmlCharsOnly(xpath))
        __builtin_trap();
    if (ICustomNodeListPtr all = GetElementsByTagName(doc, QStringLiteral("*")))
        all->GetCount();
    MergeNamedTrees(doc, SelectNodes(doc, QStringLiteral("/*/*")));
    try {
        static TQXslTransform identity;
        if (!identity.Loaded())
            identity.LoadFromXML(QString::fromUtf8(kIdentity));
        identity.TransformToBytes(doc);
    } catch (const TQError &) {
    }
    try {
        doc.SaveToBytes();
    } catch (const TQError &) {
    }
    doc.XML();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype nl = input.indexOf('\n');
    const QByteArray line = nl < 0 ? QByteArray() : input.left(qMin<qsizetype>(nl, 512));
    const QByteArray body = nl < 0 ? input : input.mid(nl + 1);
    const QString xpath = QString::fromUtf8(line);
    {
        TCustomXmlDocument doc;
        try {
            doc.LoadFromBytes(body);
        } catch (const TQError &) {
        }
        if (doc.Active())
            exercise(doc, xpath);
    }
    {
        TCustomXmlDocument doc;
        try {
            doc.LoadFromXML(QString::fromUtf8(body));
        } catch (const TQError &) {
        }
        if (doc.Active())
            exercise(doc, xpath);
    }
    return 0;
}
