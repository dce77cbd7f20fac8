// The site search: items whose text holds the words, copied into a result document.
#include "uTQWebSearch.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "uTQModCommon.h"
#include "uTQWebServerCommon.h"
#include "uTQXslt.h"

namespace {

void logError(const IApplicationRunningInfoPtr &log, const QString &text) { AddWebServerError(log, text); }

// A search expression: literal pieces that must occur in this order ("a.*b.*c").
using TPieces = QStringList;

// True when every piece occurs in the subject after the previous one.
bool matchPieces(const QString &subject, const TPieces &pieces)
{
    // Each search starts just past the end of the previous match, so pieces never overlap. With
    // subject "abcab" and pieces "b","a", b is found at 1, the next search starts at 2 and finds a
    // at 3, giving true. With pieces "c","c", the second search starts at 3, finds nothing and
    // gives false.
    qsizetype from = 0;
    for (const QString &piece : pieces) {
        const qsizetype at = subject.indexOf(piece, from);
        if (at < 0)
            return false;
        from = at + piece.size();
    }
    return true;
}

// A word as it appears inside a serialised attribute value.
QString xmlAttributeForm(const QString &word)
{
    // Escapes & < > " and carriage return, line feed and tab as references, and leaves every other
    // character, the apostrophe included, as it stands. For example "a&b" becomes "a&amp;b".
    QString out;
    for (const QChar c : word) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\r': out += QStringLiteral("&#13;"); break;
        case '\n': out += QStringLiteral("&#10;"); break;
        case '\t': out += QStringLiteral("&#9;"); break;
        default: out += c;
        }
    }
    return out;
}

// The item as XML text the way the search sees it: elements and attributes in document order,
// attribute values escaped as above, every other character as it stands (the layer's own
// serialisation writes characters outside ASCII as references when no encoding is declared).
void appendSubject(const TDomNode &node, QString &out)
{
    // Only elements, text and CDATA add to the subject, so words inside comments or processing
    // instructions are never found. Text goes through the same escaping as attribute values, so a
    // raw quote in the subject always belongs to an attribute delimiter.
    switch (node.NodeType()) {
    case TDomNodeType::Element: {
        out += QLatin1Char('<') + node.NodeName();
        for (const TDomNode &a : node.Attributes())
            out += QLatin1Char(' ') + a.NodeName() + QStringLiteral("=\"") + xmlAttributeForm(a.NodeValue()) + QLatin1Char('"');
        // A childless element takes the short "/>" form, the same as in appendSubjectUtf8, so both
        // forms of the subject agree.
        if (!node.HasChildNodes()) {
            out += QStringLiteral("/>");
            return;
        }
        out += QLatin1Char('>');
        for (TDomNode c = node.FirstChild(); c; c = c.NextSibling())
            appendSubject(c, out);
        out += QStringLiteral("</") + node.NodeName() + QLatin1Char('>');
        return;
    }
    case TDomNodeType::Text:
    case TDomNodeType::CData:
        out += xmlAttributeForm(node.NodeValue());
        return;
    default:
        return;
    }
}

// The same serialisation as appendSubject in UTF-8, straight from the tree's own UTF-8 strings
// (no QString per node or per item). A UTF-8 byte string holds a well-formed piece at some offset
// exactly when its UTF-16 form holds it, and in the same order, so matching either gives the same
// result.
void appendEscapedUtf8(const xmlChar *text, std::string &out)
{
    if (!text)
        return;
    // Works byte by byte. Every escaped character is ASCII, and each byte of a multi-byte UTF-8
    // sequence is 0x80 or above, so no case here can split a character.
    for (const char *p = reinterpret_cast<const char *>(text); *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break;
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default: out += *p;
        }
    }
}

void appendNameUtf8(const xmlNode *node, const xmlNs *ns, std::string &out)
{
    // Writes the qualified name "prefix:name". A namespace without a prefix adds nothing before
    // the name.
    if (ns && ns->prefix) {
        out += reinterpret_cast<const char *>(ns->prefix);
        out += ':';
    }
    if (node->name)
        out += reinterpret_cast<const char *>(node->name);
}

void appendSubjectUtf8(const xmlNode *node, std::string &out)
{
    switch (node->type) {
    case XML_ELEMENT_NODE: {
        out += '<';
        appendNameUtf8(node, node->ns, out);
        for (const xmlAttr *a = node->properties; a; a = a->next) {
            out += ' ';
            appendNameUtf8(reinterpret_cast<const xmlNode *>(a), a->ns, out);
            out += "=\"";
            // An attribute with one text child is read in place. Any other children are joined by
            // xmlNodeGetContent into a new string, which must be released with xmlFree. An
            // attribute with no children gives an empty value.
            if (a->children && a->children->type == XML_TEXT_NODE && !a->children->next) {
                appendEscapedUtf8(a->children->content, out);
            } else if (a->children) {
                xmlChar *value = xmlNodeGetContent(reinterpret_cast<const xmlNode *>(a));
                appendEscapedUtf8(value, out);
                xmlFree(value);
            }
            out += '"';
        }
        if (!node->children) {
            out += "/>";
            return;
        }
        out += '>';
        for (const xmlNode *c = node->children; c; c = c->next)
            appendSubjectUtf8(c, out);
        out += "</";
        appendNameUtf8(node, node->ns, out);
        out += '>';
        return;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        appendEscapedUtf8(node->content, out);
        return;
    default:
        return;
    }
}

using TPiecesUtf8 = std::vector<std::string>;

// The same ordered, non-overlapping search as matchPieces, with byte offsets in place of UTF-16
// offsets.
bool matchPiecesUtf8(std::string_view subject, const TPiecesUtf8 &pieces)
{
    std::size_t from = 0;
    for (const std::string &piece : pieces) {
        const std::size_t at = subject.find(piece, from);
        if (at == std::string_view::npos)
            return false;
        from = at + piece.size();
    }
    return true;
}

// Pieces of one expression: sf name=".*" value=".*<words>.*".
TPieces expression(const QStringList &words)
{
    // For the words "red","car" the pieces are `sf name="`, `" value="`, `red`, `car`, `"`. The
    // subject must then hold an sf element with a name and a value, then both words in that order
    // after it, then a quote that closes an attribute value.
    TPieces pieces{QStringLiteral("sf name=\""), QStringLiteral("\" value=\"")};
    for (const QString &w : words)
        pieces.append(xmlAttributeForm(w));
    // The end of an attribute value: a quote (the last attribute of an element has no blank after it).
    pieces.append(QStringLiteral("\""));
    return pieces;
}

// Built once in SearchSiteXml before the walk, then shared by every call of the walk. It holds the
// compiled expressions, the bounds, the result document that copies go into, and the counters that
// searchItem updates.
struct TWalkState {
    // The maximum time point means no deadline until SearchSiteXml sets it from maxMs.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const TSearchLimits *limits = nullptr;
    qint64 resultBytes = 0;         // estimated bytes of the copies made so far
    TQXmlDocument *result = nullptr;
    TDomNode resultContents;
    QList<TDomNode> narrowList;     // distinct start-year sf elements (copies)
    QStringList narrowValues;
    int hits = 0;
    QString logic;
    QString narrowKey;
    QStringList words;              // the split words, or the whole phrase
    QList<TPieces> expressions;
    // The expressions in UTF-8, used when every piece is well-formed UTF-16 (always, for words
    // decoded from a request); empty: the items are matched as QString.
    std::vector<TPiecesUtf8> expressionsUtf8;
    std::string subjectUtf8;        // one item's text, reused from item to item
    bool all = false;               // every expression must match ("and")
};

// Each line becomes an sf element in every hit copy, with the code as its code attribute and the
// text as its value.
struct TContextLine {
    QString code;
    QString text;
};

// Hits past this number are still counted and appear in the count attribute, but they are not
// copied into the result.
const int kMaxListedHits = 500;

// Children are marked before their parent is checked, so nested sf elements get marks too. An sf
// is marked by the first word in list order that its value holds, not by the earliest position.
// For the value "blue car" and the words "car","blue", car is found at 5, so hitstart is 6
// (1-based) and hitlength is 3.
void markHits(const TDomNode &node, const QStringList &words)
{
    for (TDomNode child = node.FirstChild(); child; child = child.NextSibling()) {
        markHits(child, words);
        if (child.NodeType() != TDomNodeType::Element || child.NodeName() != QLatin1String("sf"))
            continue;
        const QString value = child.GetAttribute(QStringLiteral("value"));
        if (value.isEmpty())
            continue;
        for (const QString &w : words) {
            const qsizetype at = value.indexOf(w);
            if (at >= 0) {
                child.SetAttribute(QStringLiteral("hitstart"), QString::number(at + 1));
                child.SetAttribute(QStringLiteral("hitlength"), QString::number(w.size()));
                break;
            }
        }
    }
}

// Only direct sf children are looked at, and only the first whose name equals narrowKey. A value
// already seen is skipped, so narrowList keeps one deep copy for each distinct value, in the order
// the values first appear.
void addNarrowValue(const TDomNode &item, TWalkState &state)
{
    for (const TDomNode &sf : item.ChildElements(QStringLiteral("sf"))) {
        if (sf.GetAttribute(QStringLiteral("name")) != state.narrowKey)
            continue;
        const QString value = sf.GetAttribute(QStringLiteral("value"));
        if (!state.narrowValues.contains(value)) {
            state.narrowValues.append(value);
            state.narrowList.append(state.result->ImportNode(sf, true));
        }
        return;
    }
}

// These are thrown from deep in the recursion to end the whole walk at once. SearchSiteXml turns
// each one into a refusal text and an end code.
struct TSearchTimeout {};
struct TSearchTooLarge {};
struct TSearchStopped {};

// Estimated bytes one node takes in a tree: the node and the text it holds.
qint64 nodeBytes(const xmlNode *node)
{
    // An element whose two attributes have the values "ab" and "cde" counts 120 + 160 + 2 + 160 +
    // 3 = 445. A text node "hello" counts 125. Lengths are in UTF-8 bytes.
    qint64 bytes = 120;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
        bytes += node->content ? static_cast<qint64>(xmlStrlen(node->content)) : 0;
    for (const xmlAttr *a = node->type == XML_ELEMENT_NODE ? node->properties : nullptr; a; a = a->next) {
        bytes += 160;
        for (const xmlNode *t = a->children; t; t = t->next)
            bytes += t->content ? static_cast<qint64>(xmlStrlen(t->content)) : 0;
    }
    return bytes;
}

// A copy of the element in the result document with everything under it except "item" elements
// (and what lies below them): a hit stands for itself, not for the items nested in it.
TDomNode copyWithoutItems(const TDomNode &element, TQXmlDocument &result, qint64 &bytes)
{
    // The element itself is imported shallow and each child is added one by one. Non-element
    // children are imported deep. The estimate builds up in bytes across the recursion, so the
    // caller gets the total for the whole copy.
    TDomNode copy = result.ImportNode(element, false);
    bytes += nodeBytes(element.Raw());
    for (TDomNode child = element.FirstChild(); child; child = child.NextSibling()) {
        if (child.NodeType() == TDomNodeType::Element) {
            if (child.NodeName() == QLatin1String("item"))
                continue;
            copy.AppendChild(copyWithoutItems(child, result, bytes));
        } else {
            bytes += nodeBytes(child.Raw());
            copy.AppendChild(result.ImportNode(child, true));
        }
    }
    return copy;
}

void searchItem(const TDomNode &item, const QList<TContextLine> &context, TWalkState &state)
{
    QString subject;
    // The UTF-8 path is taken whenever SearchSiteXml built expressionsUtf8. The buffer is cleared
    // rather than recreated, so its capacity carries over from item to item.
    const bool utf8 = !state.expressionsUtf8.empty();
    if (utf8) {
        state.subjectUtf8.clear();
        appendSubjectUtf8(item.Raw(), state.subjectUtf8);
    } else {
        appendSubject(item, subject);
    }
    // For "and", hit starts true and the loop stops at the first expression that fails. Otherwise
    // hit starts false and the loop stops at the first expression that matches. With "and" and the
    // words "a","b", an item that holds only "a" fails at the second expression.
    bool hit = state.all;
    for (std::size_t i = 0; i < static_cast<std::size_t>(state.expressions.size()); ++i) {
        const bool m = utf8 ? matchPiecesUtf8(state.subjectUtf8, state.expressionsUtf8[i])
                            : matchPieces(subject, state.expressions[static_cast<qsizetype>(i)]);
        if (state.all && !m) {
            hit = false;
            break;
        }
        if (!state.all && m) {
            hit = true;
            break;
        }
    }
    if (!hit)
        return;
    ++state.hits;
    if (state.hits > kMaxListedHits)
        return;
    qint64 bytes = 0;
    TDomNode copy = copyWithoutItems(item, *state.result, bytes);
    state.resultBytes += bytes;
    // There are two bounds: the running total against maxResultBytes, and the optional grow
    // callback asked for this copy's bytes. If either refuses, the throw ends the search and no
    // result document is returned.
    if (state.resultBytes > state.limits->maxResultBytes || (state.limits->grow && !state.limits->grow(bytes)))
        throw TSearchTooLarge();
    // Marks are set on the copy, so the site document stays unchanged.
    markHits(copy, state.words);
    // Context lines follow the item's own children: first those from the call, then the one for
    // the current level.
    for (const TContextLine &line : context) {
        TDomNode sf = state.result->NewElement(QStringLiteral("sf"), QStringLiteral("name"), QStringLiteral("{コンテンツ}"),
                                               QStringLiteral("code"), line.code, QStringLiteral("value"), line.text,
                                               QStringLiteral("group"), QString(), QStringLiteral("comment"), QString());
        copy.AppendChild(sf);
    }
    state.resultContents.AppendChild(copy);
    if (!state.narrowKey.isEmpty())
        addNarrowValue(item, state);
}

void searchNodes(const TDomNode &first, const QList<TContextLine> &context, TWalkState &state)
{
    // level holds the context line of the last contents element seen among these siblings. Each
    // new contents element replaces it. It applies to that element's own subtree and to the
    // siblings after it, not to earlier ones.
    QList<TContextLine> level;
    for (TDomNode node = first; node; node = node.NextSibling()) {
        if (node.NodeType() != TDomNodeType::Element) {
            continue;
        }
        const QString name = node.NodeName();
        if (name == QLatin1String("contents"))
            level = {TContextLine{node.GetAttribute(QStringLiteral("id")), node.GetAttribute(QStringLiteral("name"))}};
        // An item is matched and then its children are still walked, so nested items are tested on
        // their own even though copyWithoutItems leaves them out of this item's copy.
        if (name == QLatin1String("item")) {
            // Looked at before every item: an item's text and copy are small, so neither time nor
            // memory runs far past a bound.
            if (state.limits->stop && state.limits->stop->Stopped())
                throw TSearchStopped();
            if (std::chrono::steady_clock::now() > state.deadline)
                throw TSearchTimeout();
            searchItem(node, context + level, state);
        }
        if (node.HasChildNodes())
            searchNodes(node.FirstChild(), context + level, state);
    }
}

} // namespace

std::unique_ptr<TQXmlDocument> SearchSiteXml(TQXmlDocument &site, const QString &searchWord,
                                             const QString &narrowKey, const QString &searchLogic,
                                             const QString &menuId, const QString &contentsId,
                                             const IApplicationRunningInfoPtr &log, QString *refusal,
                                             const TSearchLimits *limits, TSearchEnd *end)
{
    // The outputs are reset first. A success, or a failure that is not a refusal, then leaves None
    // and an empty text.
    if (refusal)
        refusal->clear();
    if (end)
        *end = TSearchEnd::None;
    const TSearchLimits defaults;
    if (!limits)
        limits = &defaults;
    try {
        auto result = std::make_unique<TQXmlDocument>();
        result->NewDocument(QStringLiteral("1.0"), QStringLiteral("UTF-8"));
        TDomNode root = result->SetDocumentElement(result->CreateElement(QStringLiteral("site")));

        TWalkState state;
        // The deadline is counted from here, so building the expressions and selecting the start
        // node use up part of maxMs.
        state.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits->maxMs);
        state.limits = limits;
        state.result = result.get();
        state.logic = searchLogic;
        state.narrowKey = narrowKey;
        QString word = searchWord;
        // The ideographic space U+3000 separates words just like an ASCII space.
        word.replace(QChar(0x3000), QLatin1Char(' '));
        // Empty parts are kept: "a  b" (two spaces) splits into "a","","b".
        const QStringList split = word.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        // "andx" makes one expression with all the words in order. "or" makes one expression per
        // word and any of them may match. "and" makes one per word and all must match. Any other
        // value makes one expression from the whole phrase.
        if (searchLogic == QLatin1String("andx")) {
            state.words = split;
            state.expressions = {expression(split)};
        } else if (searchLogic == QLatin1String("or")) {
            state.words = split;
            for (const QString &w : split)
                state.expressions.append(expression({w}));
        } else if (searchLogic == QLatin1String("and")) {
            state.words = split;
            state.all = true;
            for (const QString &w : split)
                state.expressions.append(expression({w}));
        } else {
            state.words = {word};
            state.expressions = {expression({word})};
        }

        // A lone surrogate in any piece makes every item be matched as QString. When all pieces
        // are valid UTF-16, toStdString gives their exact UTF-8 form, which matches the byte
        // subject.
        bool wellFormed = true;
        for (const TPieces &e : state.expressions)
            for (const QString &piece : e)
                wellFormed = wellFormed && piece.isValidUtf16();
        if (wellFormed)
            for (const TPieces &e : state.expressions) {
                TPiecesUtf8 pieces;
                for (const QString &piece : e)
                    pieces.push_back(piece.toStdString());
                state.expressionsUtf8.push_back(std::move(pieces));
            }

        QList<TContextLine> context;
        // The menu is looked for inside the chosen contents element, or directly under site when
        // there is no contentsId. Each context line takes its text from the selected node's value
        // attribute.
        QString path = QStringLiteral("site");
        if (!contentsId.isEmpty()) {
            path = QStringLiteral("site/contents[@id=") + XPathLiteral(contentsId) + QLatin1Char(']');
            const TDomNode c = SelectNode(site, path);
            context.append({contentsId, c.GetAttribute(QStringLiteral("value"))});
        }
        if (!menuId.isEmpty()) {
            path += QStringLiteral("/contents[@id=") + XPathLiteral(menuId) + QLatin1Char(']');
            const TDomNode m = SelectNode(site, path);
            context.append({menuId, m.GetAttribute(QStringLiteral("value"))});
        }

        // searchtext keeps the word exactly as given, before the space replacement. count is added
        // once the walk ends.
        state.resultContents = result->NewElement(QStringLiteral("contents"), QStringLiteral("id"), QStringLiteral("1"),
                                                  QStringLiteral("name"), QStringLiteral("検索結果"),
                                                  QStringLiteral("searchtext"), searchWord, QStringLiteral("op"),
                                                  searchLogic, QStringLiteral("value"), QString());
        root.AppendChild(state.resultContents);
        // From here resultContents refers to the node the root holds, so the copies appended in
        // searchItem land in the tree.
        state.resultContents = root.LastChild();

        // The walk starts at the first child of the selected node. When there is no such node, the
        // result holds only the empty contents element with a count of 0.
        const TDomNode start = SelectNode(site, path);
        if (start && start.HasChildNodes())
            searchNodes(start.FirstChild(), context, state);
        state.resultContents.SetAttribute(QStringLiteral("count"), QString::number(state.hits));

        // The narrowing section is added only when narrowKey matched at least once. Its sf copies
        // were already imported into the result.
        if (!state.narrowList.isEmpty()) {
            TDomNode narrow = result->NewElement(QStringLiteral("contents"), QStringLiteral("id"), QStringLiteral("-1"),
                                                 QStringLiteral("name"), QStringLiteral("絞込項目"));
            narrow = root.AppendChild(narrow);
            TDomNode key = result->NewElement(QStringLiteral("item"), QStringLiteral("id"), QString(),
                                              QStringLiteral("name"), QStringLiteral("管理情報KEY"),
                                              QStringLiteral("value"), QStringLiteral("開始年"),
                                              QStringLiteral("count"), QString());
            key = narrow.AppendChild(key);
            for (const TDomNode &sf : state.narrowList)
                key.AppendChild(sf);
        }
        return result;
    } catch (const TSearchTimeout &) {
        if (refusal)
            *refusal = QStringLiteral("検索に時間がかかりすぎたため中止しました。検索語を増やして絞り込んでください。");
        if (end)
            *end = TSearchEnd::Time;
        logError(log, QStringLiteral("Server side Error SearchSiteXml time limit"));
        return nullptr;
    } catch (const TSearchTooLarge &) {
        if (refusal)
            *refusal = QStringLiteral("検索結果が大きすぎるため中止しました。検索語を増やして絞り込んでください。");
        if (end)
            *end = TSearchEnd::Size;
        logError(log, QStringLiteral("Server side Error SearchSiteXml result size limit"));
        return nullptr;
    } catch (const TSearchStopped &) {
        if (refusal)
            *refusal = QStringLiteral("サーバーが停止するため検索を中止しました。");
        if (end)
            *end = TSearchEnd::Stopped;
        return nullptr;
    } catch (const std::exception &e) {
        logError(log, QStringLiteral("Server side Error SearchSiteXml ") + QString::fromUtf8(e.what()));
        return nullptr;
    }
}

QString SearchWordRefusal(const QString &searchWord)
{
    // Length is checked before the word count.
    if (searchWord.size() > kMaxSearchChars)
        return QStringLiteral("検索語が長すぎます（%1文字まで）。").arg(kMaxSearchChars);
    QString word = searchWord;
    word.replace(QChar(0x3000), QLatin1Char(' '));
    // Words are counted after the same U+3000 replacement, but with empty parts skipped, so runs
    // of spaces add no words. An empty return means the word is accepted.
    if (word.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() > kMaxSearchWords)
        return QStringLiteral("検索語が多すぎます（%1語まで）。").arg(kMaxSearchWords);
    return {};
}
