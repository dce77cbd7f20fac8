// The site search over a site document.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "uTQRunningInfo.h"
#include "uTQXml.h"

class TQXsltStop;

// Bounds of one search: characters of the search text, words in it, run time and bytes of the
// result it builds (past a bound the search stops, and its refusal tells why).
constexpr int kMaxSearchChars = 256;
constexpr int kMaxSearchWords = 16;
constexpr int kMaxSearchMs = 5000;
constexpr qint64 kMaxSearchResultBytes = 64LL * 1024 * 1024;

// What else bounds one search. Time and the stop are looked at before every item.
struct TSearchLimits {
    int maxMs = kMaxSearchMs;
    qint64 maxResultBytes = kMaxSearchResultBytes;
    // Asked for the estimated bytes of each hit copied into the result; false ends the search
    // (the memory budget of the server refuses more).
    std::function<bool(qint64 bytes)> grow;
    // A stop of the server ends the search (answered as stopped).
    const TQXsltStop *stop = nullptr;
};

// Why a search ended early.
enum class TSearchEnd { None, Time, Size, Stopped };

// The search over a site document, which it only reads (many searches may read one document at
// once). narrowKey is empty or "開始年" (the site list). A hit is copied with its own content but
// without the items nested under it. Null (logged) when the result cannot be built or a bound
// ended it (refusal then says why, and end which bound).
std::unique_ptr<TQXmlDocument> SearchSiteXml(TQXmlDocument &site, const QString &searchWord,
                                             const QString &narrowKey, const QString &searchLogic,
                                             const QString &menuId, const QString &contentsId,
                                             const IApplicationRunningInfoPtr &log, QString *refusal = nullptr,
                                             const TSearchLimits *limits = nullptr, TSearchEnd *end = nullptr);
// Why the search text is refused (a sentence for the page); empty when it is within the bounds.
QString SearchWordRefusal(const QString &searchWord);
