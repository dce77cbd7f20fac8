// The CAD check result document KORVELCHKCADLIST.XML.
#include "uTCadCheckResults.h"

#include "uTQXml.h"

namespace {

// Sets a trimmed attribute; an empty value is left out unless the document always carries it.
void put(TDomNode &node, const char *name, const QString &value, bool keepEmpty = false)
{
    // The value is trimmed before the emptiness test, so a value of blanks only counts as empty
    // and is dropped unless keepEmpty asks for the attribute anyway.
    const QString v = value.trimmed();
    if (!v.isEmpty() || keepEmpty)
        node.SetAttribute(QString::fromUtf8(name), v);
}

// Appends one top-level "contents" section under the root and returns it so the caller can hang
// its items below. Its "value" attribute is always present and empty.
TDomNode addContents(TXMLDocument &doc, TDomNode &root, const char *id, const char *name)
{
    TDomNode contents = root.AppendChild(doc.CreateElement(QStringLiteral("contents")));
    put(contents, "id", QString::fromLatin1(id));
    put(contents, "name", QString::fromLatin1(name));
    put(contents, "value", QString(), true);
    return contents;
}

// Finds every "item" element anywhere in the document whose "name" equals the text. XPathLiteral
// quotes the name, so quotes inside it cannot break the expression. A failing query yields an
// empty list, so the caller's loop simply runs zero times.
QList<TDomNode> itemsNamed(TXMLDocument &doc, const QString &name)
{
    try {
        return SelectNodesCore(doc, doc.DocumentNode(), QStringLiteral("//item[@name=") + XPathLiteral(name) + QLatin1Char(']'))
            .Nodes();
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

// Accepts an optional leading minus followed by one or more ASCII digits and nothing else. "-12"
// gives -12, while "", "-", "+5", " 5" and "1.0" give false. toInt then rejects values outside the
// int range. value is written only on success.
bool ParseStrictInt(const QString &text, int &value)
{
    if (text.isEmpty())
        return false;
    // i skips the sign so that the digit scan starts after it.
    qsizetype i = text.at(0) == QLatin1Char('-') ? 1 : 0;
    // A lone "-" has no digits.
    if (i == text.size())
        return false;
    for (qsizetype j = i; j < text.size(); ++j)
        if (text.at(j) < QLatin1Char('0') || text.at(j) > QLatin1Char('9'))
            return false;
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok)
        return false;
    value = v;
    return true;
}

// Builds a root "verification" element with three "contents" sections in a fixed order: "0" holds
// the standard, "1" holds one item per CAD file with its records nested inside, and "2" holds the
// settings lines. The save date goes on the root and on the schema item, both as yyyy-MM-dd.
void SaveCadCheckResults(const QString &path, quint8 standard, const TCadFileList &files,
                         const QStringList &settingsLines, const QDate &saved)
{
    const QString date = saved.toString(QStringLiteral("yyyy-MM-dd"));
    TXMLDocument doc;
    doc.NewDocument(QStringLiteral("1.0"), QStringLiteral("Shift_JIS"));
    TDomNode root = doc.SetDocumentElement(doc.CreateElement(QStringLiteral("verification")));
    put(root, "d", date);

    TDomNode config = addContents(doc, root, "0", "CheckConfig");
    TDomNode standardItem = config.AppendChild(doc.CreateElement(QStringLiteral("item")));
    put(standardItem, "id", QStringLiteral("1"));
    put(standardItem, "name", QString::fromUtf8("検査対象基準"));
    put(standardItem, "code", QString(), true);
    put(standardItem, "value", StandardToText(standard));

    TDomNode fileContents = addContents(doc, root, "1", "CheckFile");
    for (const auto &entry : files) {
        // Each list entry is a pair; only its second member, the file pointer, is written.
        const TCadFilePtr &file = entry.second;
        if (!file)
            continue;
        TDomNode item = fileContents.AppendChild(doc.CreateElement(QStringLiteral("item")));
        put(item, "name", QStringLiteral("CadFile"));
        put(item, "id", QStringLiteral("1"));
        put(item, "no", QString::number(file->No));
        put(item, "filename", file->FilePath);
        put(item, "ManageName", file->ManageName);
        put(item, "BFileName", file->BFileName);
        put(item, "MediaNo", file->MediumNo);
        put(item, "ChkType", StandardToText(file->ChkType));
        put(item, "ChkState", StateToText(file->ChkState));
        // The loop runs once for each step in which Next returns true. It reads the file's current
        // fields, so every step becomes one nested record item.
        file->First();
        while (file->Next()) {
            TDomNode record = item.AppendChild(doc.CreateElement(QStringLiteral("item")));
            put(record, "name", QStringLiteral("CheckVlaue"));
            put(record, "SchemaNo", QString::number(file->SchemaNo));
            put(record, "ChkFieldNo", file->ChkFieldNo);
            put(record, "ChkBlocNo", file->ChkBlocNo);
            put(record, "ECntTotal", file->ECntTotal);
            put(record, "ECntPaper", file->ECntPaper);
            put(record, "ECntInfos", file->ECntInfos);
            put(record, "ECntPens", file->ECntPens);
            put(record, "ECntStrings", file->ECntStrings);
            put(record, "ECntLayers", file->ECntLayers);
        }
    }

    TDomNode schemaContents = addContents(doc, root, "2", "CheckSchema");
    TDomNode schema = schemaContents.AppendChild(doc.CreateElement(QStringLiteral("item")));
    put(schema, "id", QStringLiteral("1"));
    put(schema, "name", QStringLiteral("CheckSchema"));
    put(schema, "value", QString(), true);
    put(schema, "d", date);
    // The lines are joined by LF into a single CDATA text; LoadCadCheckResults splits it back on
    // LF and strips any CR.
    schema.AppendChild(doc.CreateCDataSection(settingsLines.join(QLatin1Char('\n'))));

    SaveXmlPretty(doc, path);
}

// Each part is found by item name anywhere in the document, not by section position, so the three
// parts are read independently of one another.
TCadCheckResultData LoadCadCheckResults(const QString &path)
{
    TXMLDocument doc;
    doc.LoadFromFile(path);
    TCadCheckResultData data;

    // If several such items exist, the last one wins.
    for (const TDomNode &item : itemsNamed(doc, QString::fromUtf8("検査対象基準")))
        data.standard = StandardFromText(item.GetAttribute(QStringLiteral("value")));

    QStringList seen;
    // seen holds the paths already read. A duplicate path (ignoring letter case) or a "no" that is
    // not a strict integer ends the whole file loop, and the files read before it are kept.
    for (const TDomNode &item : itemsNamed(doc, QStringLiteral("CadFile"))) {
        auto file = std::make_shared<TCadFile>();
        if (!ParseStrictInt(item.GetAttribute(QStringLiteral("no")), file->No))
            break;
        file->FilePath = item.GetAttribute(QStringLiteral("filename"));
        if (seen.contains(file->FilePath, Qt::CaseInsensitive))
            break;
        seen << file->FilePath;
        file->ManageName = item.GetAttribute(QStringLiteral("ManageName"));
        file->BFileName = item.GetAttribute(QStringLiteral("BFileName"));
        file->MediumNo = item.GetAttribute(QStringLiteral("MediaNo"));
        file->ChkType = StandardFromText(item.GetAttribute(QStringLiteral("ChkType")));
        file->ChkState = StateFromText(item.GetAttribute(QStringLiteral("ChkState")));
        // The file is appended before its records are read. A file whose record fails therefore
        // stays in data.files, with the records read before the failure.
        data.files << file;
        bool failed = false;
        // Only direct "item" children whose name is "CheckVlaue" are records; any others are
        // skipped.
        for (const TDomNode &child : item.ChildElements(QStringLiteral("item"))) {
            if (child.GetAttribute(QStringLiteral("name")) != QLatin1String("CheckVlaue"))
                continue;
            TCadCheckRecord record;
            if (!ParseStrictInt(child.GetAttribute(QStringLiteral("SchemaNo")), record.SchemaNo)) {
                failed = true;
                break;
            }
            record.ChkFieldNo = child.GetAttribute(QStringLiteral("ChkFieldNo"));
            record.ChkBlocNo = child.GetAttribute(QStringLiteral("ChkBlocNo"));
            record.ECntTotal = child.GetAttribute(QStringLiteral("ECntTotal"));
            record.ECntPaper = child.GetAttribute(QStringLiteral("ECntPaper"));
            record.ECntInfos = child.GetAttribute(QStringLiteral("ECntInfos"));
            record.ECntPens = child.GetAttribute(QStringLiteral("ECntPens"));
            record.ECntStrings = child.GetAttribute(QStringLiteral("ECntStrings"));
            record.ECntLayers = child.GetAttribute(QStringLiteral("ECntLayers"));
            // The record is handed over as the file's current values before AddRecord is called
            // with two empty texts.
            file->SetCurrentValues(record);
            file->AddRecord(QString(), QString());
        }
        // A bad SchemaNo ends reading of all remaining files, not just this one.
        if (failed)
            break;
    }

    for (const TDomNode &item : itemsNamed(doc, QStringLiteral("CheckSchema"))) {
        // Splitting on LF and then chopping CR makes LF and CR LF line ends read the same.
        QStringList lines = item.Text().split(QLatin1Char('\n'));
        for (QString &line : lines)
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        // Splitting an empty text gives one empty string, so "" becomes [""] and is then cleared
        // to []. The settings are still set, as an empty list.
        if (lines.size() == 1 && lines.first().isEmpty())
            lines.clear();
        data.settingsLines = lines;
    }
    return data;
}
