// Helpers shared by the tests: fixture paths, scratch folders and small file utilities.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace korvel::test {

// Absolute path of a file or folder under tests/fixtures.
QString fixturePath(const QString &relative);
// Absolute path of a file or folder under the repository's CONFIG/.
QString configPath(const QString &relative = QString());
// Writes bytes to a file, creating missing parent folders; returns false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
// Reads a whole (small) file; empty when missing.
QByteArray readFile(const QString &path);
// Text encoded as CP932 (Shift_JIS as Windows writes it).
QByteArray toCp932(const QString &text);
// Copies a folder tree (hidden entries too) below `to`; the targets that could not be copied.
QStringList copyFolderTree(const QString &from, const QString &to);
// Copies the files directly in a folder (no subfolders) into `to`.
void copyFiles(const QString &from, const QString &to);

// A scratch folder removed at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString &relative) const { return m_dir.path() + "/" + relative; }
private:
    QTemporaryDir m_dir;
};

} // namespace korvel::test

#include <ostream>
#include <QStringList>
// Readable QString values in GoogleTest failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '[';
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", " : "") << '"' << l.at(i).toStdString() << '"';
    *os << ']';
}
