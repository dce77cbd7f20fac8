/*
 * Reads and writes single keys of an INI file in CP932 or UTF-8, loading the whole file into lines
 * on every call. Value finds a key in the first section with the given name, and the typed readers
 * fall back to their defaults through it. WriteString replaces the key's line or inserts a new
 * one, then rewrites the whole file. Section and key names compare ignoring case.
 */
#include "uTQIniFile.h"

#include "uTQError.h"
#include "uTQModCommon.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

namespace {

// The section name of a "[name]" line; nullopt for any other line.
std::optional<QString> sectionOf(const QString &line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    // A line without "]" still counts as a section: "[a" gives "a", and "[ b ] x" gives "b".
    return (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
}

// Splits "key=value"; false for comments and lines without "=".
bool splitKey(const QString &line, QString &key, QString &value)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')))
        return false;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    key = t.left(eq).trimmed();
    value = t.mid(eq + 1).trimmed();
    // Only one pair of the same quote on both ends is removed: "\"x\"" gives x, while "'x\"" and a
    // lone "\"" stay as they are.
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return true;
}

} // namespace


TQIniFile::TQIniFile(const QString &path, Encoding encoding) : m_path(path), m_encoding(encoding) {}

bool TQIniFile::Exists() const
{
    return !m_path.isEmpty() && QFileInfo(m_path).isFile();
}

bool TQIniFile::load(QStringList &lines, bool &crlf) const
{
    lines.clear();
    // The default of CR LF applies to files that are missing or empty.
    crlf = true;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (bytes.isEmpty())
        return true;
    QString text = m_encoding == Encoding::Cp932 ? FromCp932(bytes) : QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // CR LF is kept when the text has any CR LF or no line feed at all, so a one-line file is
    // written back with CR LF.
    crlf = text.contains(QLatin1String("\r\n")) || !text.contains(QLatin1Char('\n'));
    lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    // A final line break leaves an empty last element; dropping it keeps a rewrite from adding a
    // blank line each time.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return true;
}

std::optional<QString> TQIniFile::Value(const QString &section, const QString &key) const
{
    QStringList lines;
    bool crlf = true;
    if (!Exists() || !load(lines, crlf))
        return std::nullopt;
    bool inSection = false;
    for (const QString &line : lines) {
        if (const auto s = sectionOf(line)) {
            // A later section with the same name is never read.
            if (inSection)
                break; // only the first section of that name counts
            inSection = s->compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        QString k, v;
        if (inSection && splitKey(line, k, v) && k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    }
    return std::nullopt;
}

QString TQIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return Value(section, key).value_or(defaultValue);
}

int TQIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    const auto v = Value(section, key);
    if (!v)
        return defaultValue;
    // A value that ParseStrictInteger rejects gives the default, just like a missing key.
    return ParseStrictInteger(*v).value_or(defaultValue);
}

void TQIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    const QString failure = QString::fromUtf8("INIファイルに書き込めません。") + m_path;
    QStringList lines;
    bool crlf = true;
    // A missing file starts out empty, but an existing file that cannot be read raises rather than
    // being overwritten.
    if (QFileInfo::exists(m_path) && !load(lines, crlf))
        throw TQError(failure);

    const QString newLine = key + QLatin1Char('=') + value;
    qsizetype sectionAt = -1;
    qsizetype lastInSection = -1;
    bool done = false;
    for (qsizetype i = 0; i < lines.size() && !done; ++i) {
        if (const auto s = sectionOf(lines.at(i))) {
            // Stops at the section after ours, so a key of the same name in a later section is not
            // touched.
            if (sectionAt >= 0)
                break; // the end of our section
            if (s->compare(section, Qt::CaseInsensitive) == 0) {
                sectionAt = i;
                lastInSection = i;
            }
            continue;
        }
        if (sectionAt < 0)
            continue;
        QString k, v;
        if (splitKey(lines.at(i), k, v) && k.compare(key, Qt::CaseInsensitive) == 0) {
            // The key keeps its spelling from the file, and only the value changes.
            lines[i] = k + QLatin1Char('=') + value;
            done = true;
        } else if (!lines.at(i).trimmed().isEmpty()) {
            // Blank lines are skipped, so a new key goes right after the section's last entry. For
            // "[A]", "k=1", "", "[B]", it goes after "k=1".
            lastInSection = i;
        }
    }
    if (!done) {
        if (sectionAt >= 0) {
            lines.insert(lastInSection + 1, newLine);
        } else {
            // A missing section is appended at the end with the key.
            lines << QLatin1Char('[') + section + QLatin1Char(']') << newLine;
        }
    }

    const QString eol = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    // The written file always ends with a line break, in the line-break style that was read.
    const QString text = lines.join(eol) + eol;
    const QByteArray bytes = m_encoding == Encoding::Cp932 ? ToCp932(text) : text.toUtf8();
    WriteFileWhole(m_path, bytes, TWriteDurability::Synced, failure);
}

void TQIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}
