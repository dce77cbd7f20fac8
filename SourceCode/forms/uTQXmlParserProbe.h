// The start-up check that the XML parser and the XSLT processor can be used: it parses and
// transforms a tiny document and logs which libraries (and versions) were loaded.
#pragma once

#include "uTQRunningInfo.h"

#include <QString>
#include <functional>

// Checks libxml2 and libxslt and returns "libxml2 <version>, libxslt <version>";
// raises TQError with the library's reason when either cannot be used.
QString DescribeXmlParsers();

// Runs the check (DescribeXmlParsers unless another is given) and logs an information entry:
// the description + "をロードします。" on success; "XMLパーサがロード出来ません。" on failure,
// after which the failure is raised again to the caller.
void ProbeXmlParser(const IApplicationRunningInfoPtr &log,
                    const std::function<QString()> &describe = DescribeXmlParsers);
