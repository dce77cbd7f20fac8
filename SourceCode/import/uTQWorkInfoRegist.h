// The registration of a new site's work information: values of the deliverable's index file
// copied into the site's WORKINFO.XML as the binding file IPWKINF.XML of the configuration says.
#pragma once

#include <QString>

#include "uTQImportCommon.h"

// The binding file of the configuration folder.
inline constexpr char kWorkInfoBindName[] = "IPWKINF.XML";

// Fills siteFolder/WORKINFO.XML from the index file through configFolder/IPWKINF.XML: for each
// BindData/lst in order, the text of the first node of @indexfilepath (index file) becomes the
// text of the first node of @workpath (WORKINFO.XML); an empty or missing value, or an XPath
// selecting nothing, skips the binding. A @value writes that fixed text instead of the index
// value (the index node only has to be there with text). @op "name" / "code" also makes the value the work name /
// code of `info` (with the index element's name). WORKINFO.XML is then saved pretty-printed.
// When any of the three files is missing nothing is done and false is returned; load and save
// failures raise TQError.
bool RegisterWorkInfo(const QString &indexFilePath, const QString &configFolder, const QString &siteFolder,
                      TImportWorkInfo &info);
