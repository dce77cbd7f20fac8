// The version texts of a program file, read from the version resource a Windows program carries
// (the checker reports its version only that way); every length is checked before it is used.
#pragma once

#include <QByteArray>
#include <QString>

// The version texts of one file.
class TFileInfo {
public:
    explicit TFileInfo(const QString &fileName);
    // The value of "\StringFileInfo\<language><code page>\<name>" for the first language and code
    // page of "\VarFileInfo\Translation"; "No Info" when the file carries no version resource,
    // empty when the value is missing. `name` may be given with or without its leading "\".
    QString GetVersionValue(const QString &name) const;
    QString GetFileVersion() const { return GetVersionValue(QStringLiteral("\\FileVersion")); }

    // The version resource (VS_VERSIONINFO block) found in the file; empty when none.
    static QByteArray FindVersionResource(const QString &fileName);
    // The value read from a version resource block, as GetVersionValue describes (`found` false
    // when the block does not parse).
    static QString QueryValue(const QByteArray &block, const QString &name, bool *found = nullptr);

private:
    QByteArray m_block;
};
