/*
 * Reads an .XTR mapping into a tree of field and record maps, then applies it to definition
 * documents. LoadFromFile checks the <xtr> root and its root name, and readRecordMap recursively
 * checks each <field> or <record> child through parsePath and isName. Any fault raises TQError
 * carrying the file and the reason. Transform loads a definition, checks its root element against
 * the mapping's root name and passes it to mapRecord. mapRecord follows each path with walk,
 * matching exact child element names, and builds nested TXtrRecord values.
 */
#include "uTQXtrMapping.h"

#include "uTQError.h"

#include <QRegularExpression>

namespace {

const QString kLoadFailed = QStringLiteral("定義ファイルの読込に失敗しました。");

// The reason is appended to the file name only when present: file "a.xtr" with reason "bad" gives
// the source "a.xtr: bad", and an empty reason leaves just "a.xtr".
TQError loadError(const QString &file, const QString &reason)
{
    QString source = file;
    if (!reason.isEmpty())
        source += QStringLiteral(": ") + reason;
    return TQError::CreateWithSource(kLoadFailed, source);
}

bool isName(const QString &text)
{
    // Accepts a letter or underscore followed by letters, digits, "_", "." or "-", with at most
    // one ":" prefix part, so "a:b" passes and "a:b:c", "1a" and "" fail.
    static const QRegularExpression re(QStringLiteral(R"(^[\p{L}_][\p{L}\p{N}_.\-]*(:[\p{L}_][\p{L}\p{N}_.\-]*)?$)"));
    return re.match(text).hasMatch();
}

// Splits a mapping path into element steps and an optional final attribute; false when invalid.
bool parsePath(const QString &path, bool allowAttribute, QStringList &steps, QString &attribute)
{
    // Outputs are cleared first so a rejected path never leaves steps or an attribute from an
    // earlier call.
    steps.clear();
    attribute.clear();
    // "." yields no steps and no attribute, which walk treats as the starting node itself.
    if (path == QStringLiteral("."))
        return true;
    if (path.isEmpty())
        return false;
    const QStringList parts = path.split(u'/');
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part.startsWith(u'@')) {
            // An attribute step must be the last part and is refused where not allowed:
            // "rows/row/@hi" gives steps [rows, row] and attribute "hi", while "@hi/row" fails.
            if (!allowAttribute || i != parts.size() - 1 || !isName(part.mid(1)))
                return false;
            attribute = part.mid(1);
        } else {
            if (!isName(part))
                return false;
            steps.append(part);
        }
    }
    return true;
}

// Names must be unique among the fields and records of one level, because TXtrRecord stores fields
// by name and a repeated name would overwrite the earlier one.
void readRecordMap(const TDomNode &element, TXtrMapping::TRecordMap &map, const QString &file)
{
    QStringList names;
    for (const TDomNode &child : element.ChildElements()) {
        const QString kind = child.NodeName();
        const QString name = child.GetAttribute(QStringLiteral("name"));
        const QString path = child.GetAttribute(QStringLiteral("path"));
        if (kind != QStringLiteral("field") && kind != QStringLiteral("record"))
            throw loadError(file, QStringLiteral("unknown element <%1>").arg(kind));
        if (!isName(name))
            throw loadError(file, QStringLiteral("<%1> without a valid name").arg(kind));
        if (names.contains(name))
            throw loadError(file, QStringLiteral("\"%1\" mapped twice").arg(name));
        names.append(name);
        if (kind == QStringLiteral("field")) {
            TXtrMapping::TFieldMap field;
            field.name = name;
            if (!parsePath(path, true, field.steps, field.attribute))
                throw loadError(file, QStringLiteral("invalid path \"%1\" of field \"%2\"").arg(path, name));
            map.fields.append(field);
        } else {
            TXtrMapping::TRecordMap record;
            record.name = name;
            QString attribute;
            // A record needs at least one element step, so "." and "@x" are refused for records
            // even though they are valid field paths.
            if (!parsePath(path, false, record.steps, attribute) || record.steps.isEmpty())
                throw loadError(file, QStringLiteral("invalid path \"%1\" of record \"%2\"").arg(path, name));
            readRecordMap(child, record, file);
            map.records.append(record);
        }
    }
}

// Every element reached from `from` through the steps, in document order.
QList<TDomNode> walk(const TDomNode &from, const QStringList &steps)
{
    // The walk runs breadth first: each step replaces the current set with all matching children
    // of every node in it, so the results stay in document order. An empty step list returns just
    // `from`.
    QList<TDomNode> current{from};
    for (const QString &step : steps) {
        QList<TDomNode> next;
        for (const TDomNode &node : current)
            next.append(node.ChildElements(step));
        current = next;
        if (current.isEmpty())
            break;
    }
    return current;
}

TXtrRecord mapRecord(const TDomNode &element, const TXtrMapping::TRecordMap &map)
{
    TXtrRecord record;
    for (const TXtrMapping::TFieldMap &field : map.fields) {
        const QList<TDomNode> found = walk(element, field.steps);
        for (const TDomNode &node : found) {
            // Without an attribute, the first element reached supplies its text. With an
            // attribute, the first reached element that carries it wins, so later matches are
            // skipped. When nothing matches, the field is never set and reads as empty.
            if (field.attribute.isEmpty()) {
                record.SetField(field.name, node.Text());
                break;
            }
            if (node.HasAttribute(field.attribute)) {
                record.SetField(field.name, node.GetAttribute(field.attribute));
                break;
            }
        }
    }
    // Every element a nested path reaches becomes its own record, appended under the map's name in
    // document order.
    for (const TXtrMapping::TRecordMap &nested : map.records)
        for (const TDomNode &node : walk(element, nested.steps))
            record.AppendRecord(nested.name, mapRecord(node, nested));
    return record;
}

} // namespace

// `found` may be null; the result is an empty record when no nested record has that name.
TXtrRecord TXtrRecord::First(const QString &name, bool *found) const
{
    const QList<TXtrRecord> list = Records(name);
    if (found)
        *found = !list.isEmpty();
    return list.isEmpty() ? TXtrRecord() : list.first();
}

TXtrMapping TXtrMapping::LoadFromFile(const QString &fileName)
{
    TXMLDocument doc;
    try {
        doc.LoadFromFile(fileName);
    } catch (const TQError &e) {
        throw loadError(fileName, e.Message());
    }
    const TDomNode root = doc.DocumentElement();
    // A missing document element is refused along with a wrong root name.
    if (root.IsNull() || root.NodeName() != QStringLiteral("xtr"))
        throw loadError(fileName, QStringLiteral("the root element is not <xtr>"));
    TXtrMapping mapping;
    mapping.m_fileName = fileName;
    mapping.m_rootName = root.GetAttribute(QStringLiteral("root"));
    // The mapping's root attribute must itself be a valid name, since Transform compares it to the
    // definition's root element.
    if (!isName(mapping.m_rootName))
        throw loadError(fileName, QStringLiteral("<xtr> without a valid root name"));
    readRecordMap(root, mapping.m_top, fileName);
    return mapping;
}

TXtrRecord TXtrMapping::Transform(const QString &definitionFile) const
{
    TXMLDocument doc;
    try {
        doc.LoadFromFile(definitionFile);
    } catch (const TQError &e) {
        throw loadError(definitionFile, e.Message());
    }
    const TDomNode root = doc.DocumentElement();
    // The comparison is exact and case sensitive, so a definition whose root differs only in case
    // is rejected.
    if (root.IsNull() || root.NodeName() != m_rootName)
        throw loadError(definitionFile, QStringLiteral("the root element is not <%1>").arg(m_rootName));
    return TransformElement(root);
}

TXtrRecord TXtrMapping::TransformElement(const TDomNode &root) const { return mapRecord(root, m_top); }
