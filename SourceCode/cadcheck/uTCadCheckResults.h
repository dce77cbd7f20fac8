// The CAD check result document KORVELCHKCADLIST.XML: the standard, every CAD file of an import
// with its state and check records, and the drawing-kind settings in force; written and read back.
#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "uTTavrinCadChecker.h"

// What a result document holds. Reading stops a part at its first fault (a number that does not
// convert, a path twice); what was read before stays.
struct TCadCheckResultData {
    std::optional<quint8> standard;          // set when a "検査対象基準" item was found
    QList<TCadFilePtr> files;                // in document order
    std::optional<QStringList> settingsLines; // set when a "CheckSchema" item was found
};

// Writes the document (UTF-8, pretty-printed, atomic). Each file's records are walked with
// First/Next, so afterwards every file's current values are those of its last record. Files that
// are null are skipped. Raises TQError when the file cannot be written.
void SaveCadCheckResults(const QString &path, quint8 standard, const TCadFileList &files,
                         const QStringList &settingsLines, const QDate &saved);
// Reads a document. Raises TQError when it cannot be loaded.
TCadCheckResultData LoadCadCheckResults(const QString &path);

// A strict decimal integer (optional "-", digits only, in range); false otherwise.
bool ParseStrictInt(const QString &text, int &value);
