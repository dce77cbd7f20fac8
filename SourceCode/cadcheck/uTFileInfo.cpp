// The version texts of a program file.
#include "uTFileInfo.h"

#include <QFile>

#include <functional>

namespace {

// "VS_VERSION_INFO" and its terminating zero in UTF-16LE.
QByteArray versionKey()
{
    // The range loop covers the 15 characters without the literal's terminator, and two zero bytes
    // are added as the UTF-16 terminator, giving 32 bytes.
    QByteArray key;
    for (char c : QByteArrayLiteral("VS_VERSION_INFO"))
        key += c, key += '\0';
    key += QByteArray(2, '\0');
    return key;
}

quint16 u16(const QByteArray &b, qsizetype at)
{
    // Reads a little-endian 16-bit value; the caller keeps at + 1 inside b.
    return quint16(quint8(b.at(at))) | quint16(quint8(b.at(at + 1))) << 8;
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
qsizetype align4(qsizetype v) { return (v + 3) & ~qsizetype(3); }

// One node of a version resource: header, key, value and the span of its children.
struct TVersionNode {
    QString key;
    qsizetype valueAt = 0;
    qsizetype valueBytes = 0;
    bool text = false;
    qsizetype childrenAt = 0;
    qsizetype end = 0;
};

// The header holds the length, the value length and the type at offsets 0, 2 and 4, and the
// zero-terminated UTF-16 key follows at 6. Parsing fails when the header or the node passes limit,
// the length is below 6, or the key has no terminator inside the node.
bool readNode(const QByteArray &b, qsizetype at, qsizetype limit, TVersionNode &node)
{
    if (at < 0 || at + 6 > limit)
        return false;
    const qsizetype length = u16(b, at);
    const qsizetype valueLength = u16(b, at + 2);
    node.text = u16(b, at + 4) == 1;
    if (length < 6 || at + length > limit)
        return false;
    node.end = at + length;
    qsizetype p = at + 6;
    node.key.clear();
    for (;; p += 2) {
        if (p + 2 > node.end)
            return false;
        const quint16 c = u16(b, p);
        if (c == 0)
            break;
        node.key += QChar(c);
    }
    node.valueAt = align4(p + 2);
    // Text values count UTF-16 units, so their byte size is doubled; binary values count bytes.
    node.valueBytes = node.text ? valueLength * 2 : valueLength;
    // The value is clamped to the node's end, so a wrong value length can never reach past the
    // node.
    if (node.valueAt > node.end)
        node.valueAt = node.end;
    if (node.valueAt + node.valueBytes > node.end)
        node.valueBytes = node.end - node.valueAt;
    node.childrenAt = align4(node.valueAt + node.valueBytes);
    return true;
}

// Calls `visit` for every child of the node; false when a child does not parse.
bool forChildren(const QByteArray &b, const TVersionNode &parent, const std::function<bool(const TVersionNode &)> &visit)
{
    qsizetype at = parent.childrenAt;
    while (at + 6 <= parent.end) {
        TVersionNode child;
        if (!readNode(b, at, parent.end, child))
            return false;
        // A visitor that returns false stops the walk early, which still counts as success.
        if (!visit(child))
            return true;
        // Siblings start on 4-byte boundaries.
        at = align4(child.end);
    }
    return true;
}

QString textValue(const QByteArray &b, const TVersionNode &node)
{
    QString value;
    // Stops at the first zero unit or at the end of the value.
    for (qsizetype p = node.valueAt; p + 2 <= node.valueAt + node.valueBytes; p += 2) {
        const quint16 c = u16(b, p);
        if (c == 0)
            break;
        value += QChar(c);
    }
    return value;
}

} // namespace

// The resource is searched once, here; every query reads the stored block.
TFileInfo::TFileInfo(const QString &fileName) : m_block(FindVersionResource(fileName)) {}

QString TFileInfo::GetVersionValue(const QString &name) const
{
    bool found = false;
    const QString value = QueryValue(m_block, name, &found);
    // "No Info" comes only when no block was found. A block without the requested value gives an
    // empty string, because QueryValue reports found true once the root parses.
    return found ? value : QStringLiteral("No Info");
}

QByteArray TFileInfo::FindVersionResource(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray key = versionKey();
    // The file is scanned in 1 MiB chunks.
    const qint64 chunk = 1 << 20;
    QByteArray window;
    qint64 windowStart = 0;
    while (!file.atEnd()) {
        const QByteArray next = file.read(chunk);
        if (next.isEmpty())
            break;
        window += next;
        for (qsizetype hit = window.indexOf(key); hit >= 0; hit = window.indexOf(key, hit + 1)) {
            // The key starts 6 bytes after the block's header, so the candidate block starts 6
            // bytes before the hit. Only even offsets are tried.
            const qint64 blockStart = windowStart + hit - 6;
            if (blockStart < 0 || blockStart % 2 != 0)
                continue;
            // A second handle reads at the candidate offset without disturbing the scanning
            // stream.
            QFile block(fileName);
            if (!block.open(QIODevice::ReadOnly) || !block.seek(blockStart))
                return {};
            const QByteArray head = block.read(2);
            if (head.size() != 2)
                return {};
            const qsizetype length = u16(head, 0);
            // A candidate that is too short or truncated is skipped, and the search goes on.
            if (length < 6)
                continue;
            const QByteArray data = block.read(length - 2);
            if (data.size() + 2 < length)
                continue;
            const QByteArray whole = head + data;
            TVersionNode root;
            if (readNode(whole, 0, whole.size(), root) && root.key == QLatin1String("VS_VERSION_INFO"))
                return whole;
        }
        // Keep the tail that may hold the start of a key cut by the chunk boundary.
        const qsizetype keep = qMin<qsizetype>(window.size(), key.size() + 6);
        windowStart += window.size() - keep;
        window = window.right(keep);
    }
    return {};
}

QString TFileInfo::QueryValue(const QByteArray &block, const QString &name, bool *found)
{
    if (found)
        *found = false;
    TVersionNode root;
    if (block.isEmpty() || !readNode(block, 0, block.size(), root) || root.key != QLatin1String("VS_VERSION_INFO"))
        return {};
    if (found)
        *found = true;

    // The first language and code page of the translation table.
    QString table;
    forChildren(block, root, [&](const TVersionNode &info) {
        if (info.key != QLatin1String("VarFileInfo"))
            return true;
        forChildren(block, info, [&](const TVersionNode &var) {
            if (var.key == QLatin1String("Translation") && var.valueBytes >= 4) {
                table = QStringLiteral("%1%2")
                            .arg(u16(block, var.valueAt), 4, 16, QLatin1Char('0'))
                            .arg(u16(block, var.valueAt + 2), 4, 16, QLatin1Char('0'));
                return false;
            }
            return true;
        });
        // Returning whether table is still empty stops the outer walk once a translation is found.
        return table.isEmpty();
    });
    // Without a translation the value is empty, while found stays true.
    if (table.isEmpty())
        return {};

    QString wanted = name;
    // A name given with leading backslashes, such as "\FileVersion", is looked up as
    // "FileVersion".
    while (wanted.startsWith(QLatin1Char('\\')))
        wanted.remove(0, 1);
    QString value;
    forChildren(block, root, [&](const TVersionNode &info) {
        if (info.key != QLatin1String("StringFileInfo"))
            return true;
        forChildren(block, info, [&](const TVersionNode &strings) {
            // Only the string table matching the translation is searched, ignoring letter case.
            // The returns false below stop the walk after that table and after the first
            // StringFileInfo.
            if (strings.key.compare(table, Qt::CaseInsensitive) != 0)
                return true;
            forChildren(block, strings, [&](const TVersionNode &entry) {
                if (entry.key.compare(wanted, Qt::CaseInsensitive) != 0)
                    return true;
                value = textValue(block, entry);
                return false;
            });
            return false;
        });
        return false;
    });
    return value;
}
