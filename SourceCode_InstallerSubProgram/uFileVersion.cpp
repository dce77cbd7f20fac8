/*
 * Extracts the FileVersion text from the version resource of a Windows PE file.
 * ReadVersionResource follows the DOS header to the PE header and optional header, finds the
 * resource data directory and uses the section table to turn RVAs into file offsets. It then
 * descends the three-level resource directory (type, name, language) to the raw VS_VERSIONINFO
 * bytes. QueryFileVersion parses those bytes as nested length-prefixed blocks: it first takes the
 * first translation under VarFileInfo, then reads that string table's FileVersion under
 * StringFileInfo. Every read is bounds-checked through BoundedFile, and any failure yields an
 * empty result rather than an error.
 */
#include "uFileVersion.h"

#include <QFile>

#include <optional>
#include <vector>

namespace {

constexpr quint32 kRtVersion = 16;
constexpr quint32 kMaxSections = 96;      // the PE format's own limit
constexpr quint32 kMaxDirEntries = 4096;  // far beyond any real resource directory
constexpr quint32 kMaxVersionInfo = 0xFFFF; // wLength of VS_VERSIONINFO is 16 bits
constexpr int kMaxVersionChars = 256;

quint16 le16(const char *p)
{
    // Little-endian assembly: bytes 0x34, 0x12 give 0x1234. Each byte is cast to unsigned first so
    // that high bytes do not sign-extend.
    return static_cast<quint16>(static_cast<quint8>(p[0]) | (static_cast<quint8>(p[1]) << 8));
}

quint32 le32(const char *p)
{
    return static_cast<quint32>(le16(p)) | (static_cast<quint32>(le16(p + 2)) << 16);
}

// Random access to the file: every read names its offset and length and fails when they do
// not lie wholly inside the file.
class BoundedFile {
public:
    explicit BoundedFile(const QString &path) : m_file(path) {}
    bool open()
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
        m_size = static_cast<quint64>(m_file.size());
        return true;
    }
    std::optional<QByteArray> read(quint64 offset, quint64 length)
    {
        // The test is written as length > size - offset so that offset + length cannot overflow.
        // With a size of 100, offset 98 and length 4 fail because 4 > 2.
        if (offset > m_size || length > m_size - offset)
            return std::nullopt;
        if (!m_file.seek(static_cast<qint64>(offset)))
            return std::nullopt;
        QByteArray data = m_file.read(static_cast<qint64>(length));
        // A short read is treated as failure, so callers can index the whole requested length.
        if (static_cast<quint64>(data.size()) != length)
            return std::nullopt;
        return data;
    }
    std::optional<quint16> u16(quint64 offset)
    {
        const auto d = read(offset, 2);
        return d ? std::optional<quint16>(le16(d->constData())) : std::nullopt;
    }
    std::optional<quint32> u32(quint64 offset)
    {
        const auto d = read(offset, 4);
        return d ? std::optional<quint32>(le32(d->constData())) : std::nullopt;
    }

private:
    QFile m_file;
    quint64 m_size = 0;
};

struct Section {
    quint32 virtualAddress;
    quint32 virtualSize;
    quint32 rawSize;
    quint32 rawPointer;
};

// File offset of `length` bytes at `rva`, when they lie inside one section's raw data.
std::optional<quint64> rvaToOffset(const std::vector<Section> &sections, quint32 rva, quint64 length)
{
    // The first section whose raw data holds the whole range wins; only the raw size is checked.
    // Example: section VA 0x1000, raw pointer 0x400, raw size 0x200; rva 0x1010 with length 16
    // gives delta 0x10 and file offset 0x410.
    for (const Section &s : sections) {
        if (rva < s.virtualAddress)
            continue;
        const quint64 delta = static_cast<quint64>(rva) - s.virtualAddress;
        if (delta >= s.rawSize || length > s.rawSize - delta)
            continue;
        return static_cast<quint64>(s.rawPointer) + delta;
    }
    return std::nullopt;
}

// One entry of a resource directory: its name or id and the offset word.
struct DirEntry {
    quint32 name;
    quint32 offset;
};

// The entries of the resource directory at `dirOffset` (relative to the resource base).
std::optional<std::vector<DirEntry>> readDirectory(BoundedFile &file, const std::vector<Section> &sections,
                                                   quint32 baseRva, quint32 dirOffset)
{
    // Guards the 32-bit sum baseRva + dirOffset against wrapping.
    if (dirOffset > 0xFFFFFFFFu - baseRva)
        return std::nullopt;
    const quint32 rva = baseRva + dirOffset;
    const auto headerAt = rvaToOffset(sections, rva, 16);
    if (!headerAt)
        return std::nullopt;
    const auto header = file.read(*headerAt, 16);
    if (!header)
        return std::nullopt;
    // The 16-byte directory header holds the named-entry count at 12 and the id-entry count at 14.
    // Both kinds of 8-byte entries follow the header together.
    const quint32 count = static_cast<quint32>(le16(header->constData() + 12)) + le16(header->constData() + 14);
    // An empty directory is rejected, which lets the caller use front() on any directory that is
    // returned.
    if (count == 0 || count > kMaxDirEntries)
        return std::nullopt;
    const quint64 bytes = 16 + static_cast<quint64>(count) * 8;
    // The header and all its entries must lie in one section, so the range is mapped again with
    // the full size.
    const auto at = rvaToOffset(sections, rva, bytes);
    if (!at)
        return std::nullopt;
    const auto data = file.read(*at + 16, bytes - 16);
    if (!data)
        return std::nullopt;
    std::vector<DirEntry> entries;
    entries.reserve(count);
    for (quint32 i = 0; i < count; ++i)
        entries.push_back({le32(data->constData() + i * 8), le32(data->constData() + i * 8 + 4)});
    return entries;
}

constexpr quint32 kSubdirFlag = 0x80000000u;

} // namespace

QByteArray ReadVersionResource(const QString &path)
{
    BoundedFile file(path);
    if (!file.open())
        return {};
    const auto mz = file.read(0, 64);
    if (!mz || mz->at(0) != 'M' || mz->at(1) != 'Z')
        return {};
    // Offset 0x3C of the DOS header holds the file offset of the PE signature.
    const quint32 peAt = le32(mz->constData() + 0x3C);
    const auto coff = file.read(peAt, 24);
    if (!coff || coff->left(4) != QByteArray("PE\0\0", 4))
        return {};
    // These 24 bytes are the "PE\0\0" signature plus the COFF header: the section count is at 6
    // and the optional header size at 20.
    const quint32 sectionCount = le16(coff->constData() + 6);
    const quint32 optionalSize = le16(coff->constData() + 20);
    if (sectionCount == 0 || sectionCount > kMaxSections)
        return {};
    const quint64 optionalAt = static_cast<quint64>(peAt) + 24;
    const auto optional = file.read(optionalAt, optionalSize);
    if (!optional || optionalSize < 2)
        return {};

    // Data directories follow the fixed part of the optional header (PE32 or PE32+).
    const quint16 magic = le16(optional->constData());
    // The data-directory count field sits at 92 in a PE32 optional header and at 108 in a PE32+
    // one. Any other magic is not a supported image.
    quint32 countAt = 0;
    if (magic == 0x10B)
        countAt = 92;
    else if (magic == 0x20B)
        countAt = 108;
    else
        return {};
    if (optionalSize < countAt + 4)
        return {};
    const quint32 dirCount = le32(optional->constData() + countAt);
    // Each data directory is 8 bytes (RVA, size), and the resource table is the third one, so it
    // starts two entries past the count field.
    const quint32 resourceDirAt = countAt + 4 + 2 * 8;
    if (dirCount < 3 || optionalSize < resourceDirAt + 8)
        return {};
    const quint32 resourceRva = le32(optional->constData() + resourceDirAt);
    const quint32 resourceSize = le32(optional->constData() + resourceDirAt + 4);
    if (resourceRva == 0 || resourceSize == 0)
        return {};

    // The section table follows the optional header directly, with 40 bytes per entry: virtual
    // size at 8, virtual address at 12, raw size at 16 and raw pointer at 20.
    const auto table = file.read(optionalAt + optionalSize, static_cast<quint64>(sectionCount) * 40);
    if (!table)
        return {};
    std::vector<Section> sections;
    for (quint32 i = 0; i < sectionCount; ++i) {
        const char *s = table->constData() + i * 40;
        sections.push_back({le32(s + 12), le32(s + 8), le32(s + 16), le32(s + 20)});
    }

    // Type RT_VERSION, then the first name, then the first language.
    const auto types = readDirectory(file, sections, resourceRva, 0);
    if (!types)
        return {};
    std::optional<quint32> namesAt;
    for (const DirEntry &e : *types) {
        // The high bit of an entry's offset marks a subdirectory; the remaining bits are an offset
        // from the resource base.
        if (e.name == kRtVersion && (e.offset & kSubdirFlag)) {
            namesAt = e.offset & ~kSubdirFlag;
            break;
        }
    }
    if (!namesAt)
        return {};
    const auto names = readDirectory(file, sections, resourceRva, *namesAt);
    // The name and language levels use only their first entry. The language entry must be a leaf
    // that points to a 16-byte data entry rather than to another directory.
    if (!names || !(names->front().offset & kSubdirFlag))
        return {};
    const auto languages = readDirectory(file, sections, resourceRva, names->front().offset & ~kSubdirFlag);
    if (!languages || (languages->front().offset & kSubdirFlag))
        return {};
    const quint32 dataEntryOffset = languages->front().offset;
    if (dataEntryOffset > 0xFFFFFFFFu - resourceRva)
        return {};
    const auto entryAt = rvaToOffset(sections, resourceRva + dataEntryOffset, 16);
    if (!entryAt)
        return {};
    const auto entry = file.read(*entryAt, 16);
    if (!entry)
        return {};
    // The data entry's first word is a full RVA, not an offset from the resource base, so it is
    // mapped without adding resourceRva.
    const quint32 dataRva = le32(entry->constData());
    quint32 dataSize = le32(entry->constData() + 4);
    // Fewer than 6 bytes cannot hold a block header. Larger sizes are capped at 0xFFFF because the
    // root block's 16-bit length cannot describe more.
    if (dataSize < 6)
        return {};
    if (dataSize > kMaxVersionInfo)
        dataSize = kMaxVersionInfo;
    const auto dataAt = rvaToOffset(sections, dataRva, dataSize);
    if (!dataAt)
        return {};
    return file.read(*dataAt, dataSize).value_or(QByteArray());
}

namespace {

// One block of the version resource: wLength, wValueLength, wType, the key, the value and the
// children, all inside [begin, end) of the buffer.
struct Block {
    qsizetype begin = 0;
    qsizetype end = 0;
    quint16 valueLength = 0;
    quint16 type = 0;
    QString key;
    qsizetype valueAt = 0;
};

qsizetype align4(qsizetype at)
{
    return (at + 3) & ~qsizetype(3);
}

std::optional<Block> readBlock(const QByteArray &buf, qsizetype at, qsizetype limit)
{
    // The 6-byte header (length, value length, type) must fit before `limit`, and the block's
    // declared length may not reach past it.
    if (at < 0 || limit > buf.size() || at > limit - 6)
        return std::nullopt;
    const char *p = buf.constData();
    const quint16 length = le16(p + at);
    if (length < 6 || length > limit - at)
        return std::nullopt;
    Block b;
    b.begin = at;
    b.end = at + length;
    b.valueLength = le16(p + at + 2);
    b.type = le16(p + at + 4);
    qsizetype i = at + 6;
    bool terminated = false;
    // The key is a NUL-terminated UTF-16 string inside the block; a key with no terminator makes
    // the block malformed.
    while (i + 2 <= b.end) {
        const quint16 c = le16(p + i);
        i += 2;
        if (c == 0) {
            terminated = true;
            break;
        }
        b.key.append(QChar(c));
    }
    if (!terminated)
        return std::nullopt;
    // The value starts at the next 4-byte boundary after the key: a key of 15 characters at offset
    // 0 ends at 6 + 32 = 38, so its value begins at 40. The result is clamped so it never passes
    // the block end.
    b.valueAt = std::min(align4(i), b.end);
    return b;
}

// Calls `visit` for each child block that starts at `from` inside the parent; stops at the
// first malformed child. `visit` returns true to stop.
template <typename Visit>
void forEachChild(const QByteArray &buf, const Block &parent, qsizetype from, Visit visit)
{
    qsizetype at = align4(from);
    // Fewer than 6 bytes left cannot hold another child header, so the loop ends there.
    while (at <= parent.end - 6) {
        const auto child = readBlock(buf, at, parent.end);
        if (!child)
            return;
        if (visit(*child))
            return;
        at = align4(child->end);
    }
}

// Where the children of a block start: after its value (bytes for binary values, characters
// for texts).
qsizetype childrenAt(const Block &b)
{
    // For type 1 (text), the value length counts UTF-16 characters: 4 characters take 8 bytes.
    // Otherwise it counts bytes.
    const qsizetype bytes = b.type == 1 ? qsizetype(b.valueLength) * 2 : qsizetype(b.valueLength);
    return std::min(b.valueAt + bytes, b.end);
}

} // namespace

QString QueryFileVersion(const QByteArray &info)
{
    const auto root = readBlock(info, 0, info.size());
    if (!root || root->key.compare(QLatin1String("VS_VERSION_INFO"), Qt::CaseInsensitive) != 0)
        return {};
    // The root's value is binary, so its value length is taken as bytes, and its children start
    // right after it.
    const qsizetype rootChildren = std::min(root->valueAt + qsizetype(root->valueLength), root->end);

    // The first language and code page of \VarFileInfo\Translation.
    std::optional<QString> tableName;
    forEachChild(info, *root, rootChildren, [&](const Block &var) {
        if (var.key.compare(QLatin1String("VarFileInfo"), Qt::CaseInsensitive) != 0)
            return false;
        forEachChild(info, var, childrenAt(var), [&](const Block &t) {
            if (t.key.compare(QLatin1String("Translation"), Qt::CaseInsensitive) != 0 || t.valueLength < 4 || t.valueAt + 4 > t.end)
                return false;
            const quint16 language = le16(info.constData() + t.valueAt);
            const quint16 codePage = le16(info.constData() + t.valueAt + 2);
            // Language and code page become eight uppercase hex digits, each part zero-padded to
            // four: 0x0409 and 0x04E4 give "040904E4", the name the string table must carry.
            tableName = QStringLiteral("%1%2").arg(language, 4, 16, QLatin1Char('0')).arg(codePage, 4, 16, QLatin1Char('0')).toUpper();
            return true;
        });
        return tableName.has_value();
    });
    if (!tableName)
        return {};

    // \StringFileInfo\<table>\FileVersion
    QString result;
    bool found = false;
    forEachChild(info, *root, rootChildren, [&](const Block &sfi) {
        if (sfi.key.compare(QLatin1String("StringFileInfo"), Qt::CaseInsensitive) != 0)
            return false;
        forEachChild(info, sfi, childrenAt(sfi), [&](const Block &table) {
            if (table.key.compare(*tableName, Qt::CaseInsensitive) != 0)
                return false;
            forEachChild(info, table, childrenAt(table), [&](const Block &s) {
                if (s.key.compare(QLatin1String("FileVersion"), Qt::CaseInsensitive) != 0)
                    return false;
                // Finding the key stops every enclosing search, even when its value is empty, so
                // the result may be empty despite a match.
                found = true;
                if (s.valueLength == 0)
                    return true;
                // Characters are copied until a NUL, the block end or 256 characters, whichever
                // comes first.
                for (qsizetype i = s.valueAt; i + 2 <= s.end && result.size() < kMaxVersionChars; i += 2) {
                    const quint16 c = le16(info.constData() + i);
                    if (c == 0)
                        break;
                    result.append(QChar(c));
                }
                return true;
            });
            return found;
        });
        return found;
    });
    return result;
}

QString GetFileVersionText(const QString &path)
{
    // An empty buffer stands for any failure while locating the resource, so parsing is skipped.
    const QByteArray info = ReadVersionResource(path);
    if (info.isEmpty())
        return {};
    return QueryFileVersion(info);
}
