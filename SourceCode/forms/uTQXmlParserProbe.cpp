#include "uTQXmlParserProbe.h"

#include "uTQError.h"
#include "uTQXml.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <memory>

namespace {

// "20914" -> "2.9.14".
QString dottedVersion(const char *number)
{
    const int value = QString::fromLatin1(number ? number : "").toInt();
    if (value <= 0)
        return QString::fromLatin1(number ? number : "");
    return QStringLiteral("%1.%2.%3").arg(value / 10000).arg(value / 100 % 100).arg(value % 100);
}

struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct SheetFree {
    void operator()(xsltStylesheetPtr sheet) const { xsltFreeStylesheet(sheet); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using SheetPtr = std::unique_ptr<xsltStylesheet, SheetFree>;

} // namespace

QString DescribeXmlParsers()
{
    XmlLayerStartup();
    TXmlErrorCapture capture;
    const auto fail = [&capture](const char *what) {
        QString reason = capture.Text();
        throw TQError(QString::fromLatin1(what) + (reason.isEmpty() ? QString() : QStringLiteral("\r\n") + reason));
    };

    static const char kSource[] = "<?xml version=\"1.0\"?><probe><item>1</item></probe>";
    static const char kSheet[] =
        "<?xml version=\"1.0\"?>"
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><ok><xsl:value-of select=\"count(probe/item)\"/></ok></xsl:template>"
        "</xsl:stylesheet>";
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS;
    DocPtr source(xmlReadMemory(kSource, sizeof kSource - 1, "probe.xml", nullptr, options));
    if (!source)
        fail("libxml2");
    DocPtr sheetDoc(xmlReadMemory(kSheet, sizeof kSheet - 1, "probe.xsl", nullptr, options));
    if (!sheetDoc)
        fail("libxml2");
    SheetPtr sheet(xsltParseStylesheetDoc(sheetDoc.get()));
    if (!sheet)
        fail("libxslt");
    sheetDoc.release(); // owned by the stylesheet now
    DocPtr result(xsltApplyStylesheet(sheet.get(), source.get(), nullptr));
    xmlNodePtr root = result ? xmlDocGetRootElement(result.get()) : nullptr;
    xmlChar *content = root ? xmlNodeGetContent(root) : nullptr;
    const bool ok = content && xmlStrEqual(content, BAD_CAST "1");
    xmlFree(content);
    if (!ok)
        fail("libxslt");

    return QStringLiteral("libxml2 %1, libxslt %2")
        .arg(dottedVersion(xmlParserVersion), dottedVersion(xsltEngineVersion));
}

void ProbeXmlParser(const IApplicationRunningInfoPtr &log, const std::function<QString()> &describe)
{
    QString description;
    try {
        description = describe();
    } catch (...) {
        if (log)
            log->AddInfo(QString::fromUtf8("XMLパーサがロード出来ません。"));
        throw;
    }
    if (log)
        log->AddInfo(description + QString::fromUtf8("をロードします。"));
}
