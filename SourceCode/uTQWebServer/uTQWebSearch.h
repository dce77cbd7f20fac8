// The site search over a site document.
#pragma once

#include <QString>
#include <memory>

#include "uTQRunningInfo.h"
#include "uTQXml.h"

// The search over a site document (nothing else may use it meanwhile). narrowKey is empty or
// "開始年" (the site list). Null (logged) when the result cannot be built.
std::unique_ptr<TQXmlDocument> SearchSiteXml(TQXmlDocument &site, const QString &searchWord,
                                             const QString &narrowKey, const QString &searchLogic,
                                             const QString &menuId, const QString &contentsId,
                                             const IApplicationRunningInfoPtr &log, QString *refusal = nullptr);

// Bounds of one search: characters of the search text, words in it, and run time (past the
// time the search stops and refusal above tells why).
constexpr int kMaxSearchChars = 256;
constexpr int kMaxSearchWords = 16;
constexpr int kMaxSearchMs = 5000;
// Why the search text is refused (a sentence for the page); empty when it is within the bounds.
QString SearchWordRefusal(const QString &searchWord);
