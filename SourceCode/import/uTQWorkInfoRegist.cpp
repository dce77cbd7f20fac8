// Work information of a new site filled from the deliverable's index file.
#include "uTQWorkInfoRegist.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <cerrno>
#include <sys/stat.h>

#include "uTQImportItem.h"
#include "uTQKorvel.h"
#include "uTQXml.h"
#include "uTQXmlDiagnosis.h"

namespace {

void logWorkInfo(const QString &text, const QString &what)
{
    if (const auto log = RunningInfo())
        log->AddError(text + QStringLiteral("\r\n") + what);
}

// Whether one location path (no union) addresses a document with this root element.
bool isLocationPathForRoot(const QString &xpath, const QString &root)
{
    // Only an absolute path that starts at a named element names a root.
    if (!xpath.startsWith(QLatin1Char('/')) || xpath.startsWith(QLatin1String("//")))
        return true;
    qsizetype end = 1;
    while (end < xpath.size() && xpath.at(end) != QLatin1Char('/') && xpath.at(end) != QLatin1Char('[')
           && !xpath.at(end).isSpace())
        ++end;
    const QString first = xpath.mid(1, end - 1);
    if (first.isEmpty() || first == QLatin1String("*") || first.contains(QLatin1Char(':')) || first.contains(QLatin1Char('(')))
        return true;
    return first == root;
}

// The location paths of a union in the order written ("|" inside predicates, parentheses and
// literals is no union).
QStringList unionPaths(const QString &xpath)
{
    QStringList paths;
    int depth = 0;
    QChar quote;
    qsizetype start = 0;
    for (qsizetype i = 0; i < xpath.size(); ++i) {
        const QChar c = xpath.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('[') || c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(']') || c == QLatin1Char(')')) {
            --depth;
        } else if (c == QLatin1Char('|') && depth == 0) {
            paths << xpath.mid(start, i - start).trimmed();
            start = i + 1;
        }
    }
    paths << xpath.mid(start).trimmed();
    return paths;
}

// The index node a binding reads: its paths are tried in the order written, so that the most
// specific of layered elements comes first (発注者-小分類, else -中分類, else -大分類); the first
// node with a value wins. Without one, the first node found (whose value is empty), else null.
TDomNode boundSource(TXMLDocument &index, const QString &xpath)
{
    TDomNode firstFound;
    for (const QString &path : unionPaths(xpath)) {
        if (path.isEmpty())
            continue;
        const TDomNode node = SelectNode(index, path);
        if (node.IsNull())
            continue;
        if (!node.Text().isEmpty())
            return node;
        if (firstFound.IsNull())
            firstFound = node;
    }
    return firstFound;
}

} // namespace

bool IsPathForRoot(const QString &xpath, const QString &root)
{
    // A union applies when any of its paths does.
    for (const QString &path : unionPaths(xpath))
        if (isLocationPathForRoot(path, root))
            return true;
    return false;
}

bool RegisterWorkInfo(const QString &indexFilePath, const QString &configFolder, const QString &siteFolder,
                      TImportWorkInfo &info)
{
    const QString bindPath = ConfigFilePath(configFolder, QString::fromUtf8(kWorkInfoBindName));
    const QString workPath = QDir(siteFolder).filePath(QStringLiteral("WORKINFO.XML"));
    if (indexFilePath.isEmpty() || siteFolder.isEmpty() || !QFileInfo(workPath).isFile())
        return false;
    // The index the kind was chosen by is read again: one that is gone or cannot be looked at now
    // (a medium that went away or failed) is named, never a site without its work information.
    struct stat st {};
    const bool there = ::stat(QFile::encodeName(indexFilePath).constData(), &st) == 0;
    const int error = there ? (S_ISREG(st.st_mode) ? 0 : EISDIR) : errno;
    if (error != 0)
        throw TQError::CreateWithSource(QString::fromUtf8("管理ファイルを読み込めません。"),
                                        UserPath(QFileInfo(indexFilePath).absoluteFilePath()) + QString::fromUtf8("：")
                                            + DescribeFileError(error, indexFilePath));
    // Without the binding file no field is filled: the log says which file is missing.
    if (bindPath.isEmpty() || !QFileInfo(bindPath).isFile()) {
        logWorkInfo(QString::fromUtf8("工事・業務情報の登録ファイルが有りません。"),
                    UserPath(bindPath.isEmpty() ? QDir(configFolder).filePath(QString::fromUtf8(kWorkInfoBindName)) : bindPath));
        return false;
    }

    TCustomXmlDocument index;
    TCustomXmlDocument bind;
    TCustomXmlDocument work;
    try {
        index.LoadFromFile(indexFilePath);
    } catch (const std::exception &e) {
        // The delivered index is named as the person knows it, with the reason in words.
        const TXmlFileFacts facts = ReadXmlFileFacts(indexFilePath);
        throw TQError::CreateWithSource(QString::fromUtf8("管理ファイルを読み込めません。"),
                                        UserPath(QFileInfo(indexFilePath).absoluteFilePath()) + QString::fromUtf8("：")
                                            + (facts.Problem.isEmpty() ? WithoutFileUrls(QString::fromUtf8(e.what())) : facts.Problem));
    }
    bind.LoadFromFile(bindPath);
    work.LoadOwnFile(workPath);

    // The work fields (in the order first bound) whose paths for this index found nothing.
    const QString root = index.DocumentElement().IsNull() ? QString() : index.DocumentElement().NodeName();
    QStringList fields;
    QMap<QString, QStringList> unfound;
    QSet<QString> found;
    const ICustomNodeListPtr bindings = SelectNodes(bind, QStringLiteral("BindData/lst"));
    while (bindings && bindings->Next()) {
        const QString workXPath = bindings->GetAttribute(QStringLiteral("workpath"));
        const QString indexXPath = bindings->GetAttribute(QStringLiteral("indexfilepath"));
        const QString op = bindings->GetAttribute(QStringLiteral("op"));
        // A fixed word written instead of the index value (a facility type from a work field).
        const QString fixed = bindings->GetAttribute(QStringLiteral("value"));
        // The bindings of another kind's index (another root) do not concern this one.
        if (!IsPathForRoot(indexXPath, root))
            continue;
        if (!fields.contains(workXPath))
            fields << workXPath;
        // An XPath that is not valid selects nothing.
        const TDomNode source = indexXPath.isEmpty() ? TDomNode() : boundSource(index, indexXPath);
        if (source.IsNull()) {
            unfound[workXPath] << indexXPath;
            continue;
        }
        found.insert(workXPath);
        TDomNode target = workXPath.isEmpty() ? TDomNode() : SelectNode(work, workXPath);
        if (target.IsNull()) {
            logWorkInfo(QString::fromUtf8("工事・業務情報の項目がWORKINFO.XMLに有りません。"),
                        UserPath(workPath) + QString::fromUtf8("：") + workXPath);
            continue;
        }
        if (source.Text().isEmpty())
            continue;
        const QString value = fixed.isEmpty() ? source.Text() : fixed;
        target.SetText(value);
        if (op == QLatin1String("name")) {
            info.WorkName = value;
            info.WorkNameElement = source.NodeName();
        } else if (op == QLatin1String("code")) {
            info.WorkCode = value;
            info.WorkCodeElement = source.NodeName();
        }
    }
    // A field none of whose paths found anything stays empty: the log names the paths.
    for (const QString &field : fields)
        if (!found.contains(field) && unfound.contains(field))
            logWorkInfo(QString::fromUtf8("工事・業務情報の値が管理ファイルに見つかりません。"),
                        UserPath(indexFilePath) + QString::fromUtf8("：") + unfound.value(field).join(QStringLiteral(" | "))
                            + QString::fromUtf8("（") + field + QString::fromUtf8("）"));
    SaveXmlPretty(work, workPath);
    return true;
}
