// The check-result CSV file.
#include "uTQCheckResultCsv.h"


#include "uTQDataCheckPresentation.h"
#include "uTQError.h"
#include "uTQModCommon.h"

namespace {

// Reads the named attributes in the order given. An attribute that NodeAttribute cannot read
// becomes an empty value, so the column count stays fixed.
QStringList attributes(const TDomNode &node, std::initializer_list<const char *> names)
{
    QStringList values;
    for (const char *name : names)
        values.append(NodeAttribute(node, QString::fromLatin1(name)));
    return values;
}

// An XPath that raises TQError yields an empty list, so that section gets its header but no rows.
// The caller rejects a null root before this is reached.
TDomNodeList select(const TDomNode &root, const QString &xpath)
{
    try {
        return root.SelectNodes(xpath);
    } catch (const TQError &) {
        return {};
    }
}

} // namespace

QString CsvField(const QString &value)
{
    // A spreadsheet runs a cell that begins with one of these as a formula; an apostrophe in front
    // makes it show as text.
    static const QString formulaLead = QStringLiteral("=+-@");
    // Only the first character decides the formula case. An empty value is never treated as a
    // formula.
    const bool formula = !value.isEmpty() && formulaLead.contains(value.front());
    // A plain value such as "abc" is written without quotes.
    if (!formula && !value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) &&
        !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')))
        return value;
    QString quoted = value;
    // Quotes are doubled before the apostrophe is added, so the apostrophe ends up inside the
    // quotes. For example, "=A1" becomes "'=A1" in quotes, and a"b becomes "a""b".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    if (formula)
        quoted.prepend(QLatin1Char('\''));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CsvLine(const QStringList &values)
{
    QStringList fields;
    fields.reserve(values.size());
    for (const QString &v : values)
        fields.append(CsvField(v));
    return fields.join(QLatin1Char(','));
}

QStringList BuildCheckResultCsv(const IDataCheckPresentation &presentation, const QString &productName,
                                const QString &productVersion)
{
    const TDomNode root = presentation.GetCheckListRoot();
    // Without a check list no line is built, and the caller gets TQError with the NoCheckList
    // text.
    if (root.IsNull())
        throw TQError(CheckResultCsvText::NoCheckList);

    QStringList lines;
    // The header block is fixed: captions, then product name and version, then the two work
    // titles, then the work name and code.
    lines << QStringLiteral("検査製品名,製品バージョン");
    lines << CsvLine({productName, productVersion});
    lines << CsvLine({presentation.GetWorkNameTitle(), presentation.GetWorkCodeTitle()});
    lines << CsvLine({presentation.GetWorkName(), presentation.GetWorkCode()});
    lines << QStringLiteral("基準名,年月日,管理情報名,ファイル名,エラー数");
    for (const TDomNode &manage : select(root, QStringLiteral("//manage")).Nodes()) {
        // Column order is f, y, m, file, which differs from the report data's order. The error
        // count is the manage element's number of child nodes.
        QStringList values = attributes(manage, {"f", "y", "m", "file"});
        values << QString::number(manage.ChildNodes().Length());
        lines << CsvLine(values);
    }
    // An empty line separates each section from the one before it.
    lines << QString();
    lines << QStringLiteral("管理情報名,ファイル名,No,項目名,項目内容,エラー内容,エラー要因,修正候補");
    for (const TDomNode &e : select(root, QStringLiteral("//e")).Nodes()) {
        // The "mg" value and the parent's "file" value are two separate columns here, and the six
        // error attributes are written as read, without the report's re-spacing.
        QStringList values{NodeAttribute(e, QStringLiteral("mg")), NodeAttribute(e.ParentNode(), QStringLiteral("file"))};
        values << attributes(e, {"eid", "name", "value", "msg", "trg", "rep"});
        lines << CsvLine(values);
    }
    // The blank line, header and rows of the CAD section are written only when a CAD checker
    // exists. Null file entries are skipped.
    if (const ICadCheckerPtr checker = presentation.GetCadChecker()) {
        lines << QString();
        lines << QStringLiteral("管理項目名,ファイル名,用紙,輪郭と余白,線種と線厚,文字,レイヤー");
        for (const auto &entry : checker->GetCadFiles()) {
            const TCadFilePtr &f = entry.second;
            if (!f)
                continue;
            lines << CsvLine({f->ManageName, CadFileNameText(*f), f->ECntPaper, f->ECntInfos, f->ECntPens,
                              f->ECntStrings, f->ECntLayers});
        }
    }
    return lines;
}

QByteArray EncodeCheckResultCsv(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        // Each line is converted with ToCp932 on its own, and CR LF follows every line, the last
        // one included.
        bytes += ToCp932(line);
        bytes += "\r\n";
    }
    return bytes;
}

void SaveCheckResultCsv(const QString &path, const QStringList &lines)
{
    // The message passed for a failed write names the path on its own line inside brackets.
    const QByteArray bytes = EncodeCheckResultCsv(lines);
    // The user chose the file and keeps it: synced like a document.
    WriteFileWhole(path, bytes, TWriteDurability::Synced,
                   QString::fromUtf8("CSVファイルを保存できません。") + QStringLiteral("\r\n[") + path + QStringLiteral("]"));
}
