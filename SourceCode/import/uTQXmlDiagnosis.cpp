// Facts and problems of delivered XML files, told before the import takes them in.
#include "uTQXmlDiagnosis.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include "uTQModCommon.h"
#include "uTQXml.h"

namespace {

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

bool isShiftJisName(const QString &name)
{
    static const QStringList names = {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "MS_KANJI", "CSSHIFTJIS", "X-SJIS",
                                      "WINDOWS-31J", "CP932", "MS932"};
    return names.contains(name.toUpper());
}

bool isUtf8Name(const QString &name)
{
    return name.isEmpty() || name.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0
           || name.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0;
}

bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    (void)text;
    return !decoder.hasError();
}

// Valid UTF-8 holding at least one character beyond ASCII.
bool isNonAsciiUtf8(const QByteArray &bytes)
{
    const bool beyondAscii = std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return beyondAscii && isUtf8(bytes);
}

// The file name of a DOCTYPE's system identifier ("PHOTO05.DTD" of "../DTD/PHOTO05.DTD").
QString systemFileName(const xmlChar *systemId)
{
    if (!systemId)
        return {};
    QString system = QString::fromUtf8(reinterpret_cast<const char *>(systemId)).trimmed();
    system.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return system.mid(system.lastIndexOf(QLatin1Char('/')) + 1);
}

// The reader's input: the file, read as the reader asks for it.
int readFromFile(void *context, char *buffer, int length)
{
    const qint64 read = static_cast<QFile *>(context)->read(buffer, length);
    return read < 0 ? -1 : static_cast<int>(read);
}

int closeNothing(void *)
{
    return 0;
}

// The whole of a plain file into `bytes`; 0, or the errno of the open or read that failed
// (`opened` tells which).
int readWholeFile(const QString &path, QByteArray &bytes, bool &opened)
{
    opened = false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EISDIR;
        ::close(fd);
        return error;
    }
    opened = true;
    const int error = ReadDescriptorWhole(fd, bytes);
    ::close(fd);
    return error;
}

QByteArray withoutBom(const QByteArray &bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
}

} // namespace

QString DeclaredXmlEncoding(const QByteArray &bytes)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*<\\?xml[^>]*?encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    const auto m = re.match(QString::fromLatin1(withoutBom(bytes).left(200)));
    return m.hasMatch() ? m.captured(1) : QString();
}

QString XmlEncodingMismatch(const QByteArray &raw)
{
    // UTF-16 documents are told by their byte order mark; they are left to the parser.
    if (raw.startsWith("\xFF\xFE") || raw.startsWith("\xFE\xFF"))
        return {};
    const QByteArray bytes = withoutBom(raw);
    const QString declared = DeclaredXmlEncoding(bytes);
    const QString shown = declared.isEmpty() ? QStringLiteral("UTF-8") : declared;
    if (isShiftJisName(declared) && isNonAsciiUtf8(bytes))
        return utf8("宣言された文字コード（") + shown + utf8("）とファイルの内容（UTF-8）が一致しません。");
    if (isUtf8Name(declared) && !isUtf8(bytes))
        return utf8("宣言された文字コード（") + shown + utf8("）とファイルの内容が一致しません（UTF-8ではありません）。");
    return {};
}

TXmlFileFacts ReadXmlFileFacts(const QString &path)
{
    TXmlFileFacts facts;
    // Read to its end, or the reason it could not be: a read error is never taken for a
    // document that ends early (and so for malformed XML).
    QByteArray bytes;
    bool opened = false;
    if (const int error = readWholeFile(path, bytes, opened)) {
        if (!opened)
            facts.Problem = utf8("ファイルを開けません。")
                            + (error == ENOENT || error == EISDIR ? QString() : DescribeFileError(error, path));
        else
            facts.Problem = utf8("ファイルを読み込めません。") + DescribeFileError(error, path);
        return facts;
    }
    facts.Problem = XmlEncodingMismatch(bytes);
    if (!facts.Problem.isEmpty())
        return facts;

    XmlLayerStartup();
    TXmlErrorCapture capture;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        facts.Problem = utf8("メモリが不足しています。");
        return facts;
    }
    // No DTD, no entity and no network: only the document's own bytes are read.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.constData(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                      XML_PARSE_NONET);
    if (!doc) {
        const xmlError *error = xmlCtxtGetLastError(ctxt);
        const int line = error ? error->line : 0;
        const QString detail = error && error->message ? QString::fromUtf8(error->message).trimmed() : QString();
        const bool encoding = error && (error->domain == XML_FROM_I18N
                                        || error->code == XML_ERR_INVALID_CHAR || error->code == XML_ERR_INVALID_ENCODING
                                        || error->code == XML_ERR_UNSUPPORTED_ENCODING);
        if (encoding && !DeclaredXmlEncoding(bytes).isEmpty())
            facts.Problem = utf8("宣言された文字コード（") + DeclaredXmlEncoding(bytes)
                            + utf8("）とファイルの内容が一致しません");
        else
            facts.Problem = utf8("XMLの形式が正しくありません");
        if (line > 0)
            facts.Problem += utf8("（") + QString::number(line) + utf8("行目）");
        facts.Problem += utf8("。");
        if (!detail.isEmpty())
            facts.Problem += QStringLiteral(" (") + detail + QLatin1Char(')');
        xmlFreeParserCtxt(ctxt);
        return facts;
    }
    xmlFreeParserCtxt(ctxt);
    facts.Read = true;
    if (const xmlNodePtr root = xmlDocGetRootElement(doc)) {
        facts.RootName = QString::fromUtf8(reinterpret_cast<const char *>(root->name));
        if (xmlChar *version = xmlGetNoNsProp(root, reinterpret_cast<const xmlChar *>("DTD_version"))) {
            facts.DtdVersion = QString::fromUtf8(reinterpret_cast<const char *>(version)).trimmed();
            xmlFree(version);
        }
    }
    if (doc->intSubset)
        facts.SystemName = systemFileName(doc->intSubset->SystemID);
    xmlFreeDoc(doc);
    return facts;
}

TXmlFileFacts ReadXmlHeadFacts(const QString &path)
{
    TXmlFileFacts facts;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return facts;
    XmlLayerStartup();
    TXmlErrorCapture capture;
    // No DTD, no entity and no network; the reading stops at the root's start tag.
    xmlTextReaderPtr reader = xmlReaderForIO(readFromFile, closeNothing, &file, nullptr, nullptr, XML_PARSE_NONET);
    if (!reader)
        return facts;
    while (xmlTextReaderRead(reader) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
            const xmlNodePtr node = xmlTextReaderCurrentNode(reader);
            if (node && node->type == XML_DTD_NODE)
                facts.SystemName = systemFileName(reinterpret_cast<xmlDtdPtr>(node)->SystemID);
        } else if (type == XML_READER_TYPE_ELEMENT) {
            if (const xmlChar *name = xmlTextReaderConstName(reader))
                facts.RootName = QString::fromUtf8(reinterpret_cast<const char *>(name));
            if (xmlChar *version = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>("DTD_version"))) {
                facts.DtdVersion = QString::fromUtf8(reinterpret_cast<const char *>(version)).trimmed();
                xmlFree(version);
            }
            facts.Read = true;
            break;
        }
    }
    xmlFreeTextReader(reader);
    return facts;
}

QString UserPath(const QString &path)
{
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QString local = XmlLocalPathOfUrl(path.toUtf8().constData());
        if (!local.isEmpty())
            return QDir::toNativeSeparators(local);
    }
    return QDir::toNativeSeparators(path);
}

QString WithoutFileUrls(const QString &text)
{
    // A file URL runs to the first blank, quote, bracket or comma (all of them escaped in one).
    static const QRegularExpression url(QStringLiteral("file://[^\\s\"'<>()\\[\\],]+"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype at = 0;
    for (auto it = url.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString local = XmlLocalPathOfUrl(m.captured(0).toUtf8().constData());
        out += text.mid(at, m.capturedStart(0) - at);
        out += local.isEmpty() ? m.captured(0) : QDir::toNativeSeparators(local);
        at = m.capturedEnd(0);
    }
    return out + text.mid(at);
}

QString NameSourceInstead(const QString &text, const QString &copy, const QString &source)
{
    if (copy.isEmpty() || source.isEmpty() || copy == source)
        return WithoutFileUrls(text);
    QString out = text;
    const QString shown = UserPath(source);
    out.replace(QString::fromLatin1(XmlFileUrl(QFileInfo(copy).absoluteFilePath())), shown);
    out.replace(QFileInfo(copy).absoluteFilePath(), shown);
    out.replace(copy, shown);
    return WithoutFileUrls(out);
}
