// What an import can tell of a delivered XML file before it takes it in: its root element, the
// version it declares, and, when it cannot be read, why (in words for the person who delivered it).
#pragma once

#include <QByteArray>
#include <QString>

// The facts of one delivered XML file.
struct TXmlFileFacts {
    bool Read = false;  // the file was read as a well-formed document
    QString RootName;   // the root element's name
    QString DtdVersion; // the root's DTD_version attribute (trimmed)
    QString SystemName; // the file name of the DOCTYPE's system identifier ("PHOTO05.DTD")
    QString Problem;    // why the file cannot be read, in Japanese; "" when it was read
};

// Reads the file without loading any DTD or entity. A file that does not open, whose bytes do not
// match the encoding it declares, or that is not well-formed gives Read false and the Problem.
TXmlFileFacts ReadXmlFileFacts(const QString &path);

// The root element's name, its DTD_version and the DOCTYPE's system name, read from the start of
// the file up to the root's start tag only (a large index is not read whole), without any DTD or
// entity. Read false when that start cannot be read; the Problem is then left to ReadXmlFileFacts.
TXmlFileFacts ReadXmlHeadFacts(const QString &path);

// "" when the bytes agree with the encoding their XML declaration names (UTF-8 when none);
// otherwise the reason, e.g. the declared Shift_JIS holding UTF-8 text.
QString XmlEncodingMismatch(const QByteArray &bytes);

// The encoding named by the XML declaration at the start of the bytes ("" when none).
QString DeclaredXmlEncoding(const QByteArray &bytes);

// A path as the person knows it: native separators, never a file URL.
QString UserPath(const QString &path);

// `text` with every local file URL in it ("file:///…/%E3%83%87…/PHOTO.XML", as the parser names
// the files it reads) written as the native path it names.
QString WithoutFileUrls(const QString &text);

// `text` with every mention of `copy` (as a path or as a file URL) replaced by `source`: a
// message about the site's copy of a delivered file names the delivered file instead. File URLs
// in the text are written as paths.
QString NameSourceInstead(const QString &text, const QString &copy, const QString &source);
