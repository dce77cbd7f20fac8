// The version text of a Windows program file, read from its PE version resource by our own
// reader, which checks every offset and length against the file before it uses it.
#pragma once

#include <QByteArray>
#include <QString>

// The FileVersion text of the file's version resource, for the first language and code page of
// its translation table; at most 256 characters, up to the first zero. Empty when the file is
// not a PE image, has no version resource, or anything in it is out of range.
QString GetFileVersionText(const QString &path);

// The raw version resource (VS_VERSIONINFO) of a PE file; empty when there is none.
QByteArray ReadVersionResource(const QString &path);

// The FileVersion text of a raw version resource, as GetFileVersionText describes.
QString QueryFileVersion(const QByteArray &versionInfo);
