// The rules of the XML data check: run state, text helpers, character classes and simple rules.
#include "uTQValidateStrategy.h"

#include <QRegularExpression>
#include <cmath>
#include <unordered_map>

#include "uTQError.h"
#include "uTQImportList.h"
#include "uTQModCommon.h"

// --- Run state -------------------------------------------------------------------------------

QString TCheckRunContext::GetConfigFolder() const
{
    // The media list's folder is used only when a media list is set and its folder is non-empty;
    // otherwise the run's own ConfigFolder is returned.
    if (VirtualMedia && !VirtualMedia->ConfigFolder.isEmpty())
        return VirtualMedia->ConfigFolder;
    return ConfigFolder;
}

TMediaEntryIndex *TCheckRunContext::MediaIndex()
{
    // Without a media list the cached index is left as it is and nothing is returned.
    if (!VirtualMedia)
        return nullptr;
    const void *tree = VirtualMedia->RawDoc();
    // A new index is made when none exists (also after ResetMediaIndex), when VirtualMedia now
    // points to another object, or when the same object now holds another tree; otherwise the
    // cached index is returned, so every lookup within one file sees the same index.
    if (!m_mediaIndex || m_indexedMedia != VirtualMedia.get() || m_indexedTree != tree) {
        // The index's nodes keep the tree alive, so a new tree never reuses an indexed address.
        m_mediaIndex = std::make_shared<TMediaEntryIndex>(TMediaEntryIndex::IgnoreCase);
        m_indexedMedia = VirtualMedia.get();
        m_indexedTree = tree;
    }
    return m_mediaIndex.get();
}

void TCheckRunContext::ResetMediaIndex()
{
    // Clearing both remembered addresses as well as the index makes the next MediaIndex call build
    // a new index even for the same list and tree.
    m_mediaIndex.reset();
    m_indexedMedia = nullptr;
    m_indexedTree = nullptr;
}

// --- Text helpers ----------------------------------------------------------------------------

QString TrimBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // Every code unit at or below 0x20 counts as blank, so tabs and line breaks are trimmed along
    // with the space, but the full-width space (0x3000) is kept; for example "\t ab \n" becomes
    // "ab".
    while (start < end && text.at(start).unicode() <= 0x20)
        ++start;
    // The end > start guard keeps this loop from passing the first one, so an all-blank text gives
    // an empty result.
    while (end > start && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(start, end - start);
}

bool IsBlankValue(const QString &text)
{
    return TrimBlanks(text).isEmpty();
}

namespace {

// The character at `i` of a text as a code point (a lone surrogate as itself), and its length in
// UTF-16 units.
char32_t characterAt(const QString &text, qsizetype i, qsizetype &units)
{
    const char16_t c = text.at(i).unicode();
    // A high surrogate followed by a low one forms one code point of two units; a high surrogate
    // at the end or before anything else, and a lone low surrogate, are returned on their own with
    // length 1.
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1).unicode());
    }
    units = 1;
    return c;
}

// One character as a text of its own, shared: the texts of the characters met are kept per
// thread, so that splitting a value allocates no text per character.
QString characterText(const QString &text, qsizetype i, qsizetype units, char32_t code)
{
    // The map gains one entry per distinct code point met on this thread and is never cleared;
    // each repeat returns the stored QString, which Qt shares implicitly.
    thread_local std::unordered_map<char32_t, QString> texts;
    auto found = texts.find(code);
    if (found == texts.end())
        found = texts.emplace(code, text.mid(i, units)).first;
    return found->second;
}

// CharClassCode of one character given by its code point, remembered per thread (the CP932
// conversion goes through iconv).
quint16 classCodeOf(const QString &text, qsizetype i, qsizetype units, char32_t code)
{
    // Works like the text cache; the code depends only on the character and not on the loaded
    // class tables, so a reload of the tables leaves this cache valid.
    thread_local std::unordered_map<char32_t, quint16> codes;
    auto found = codes.find(code);
    if (found == codes.end())
        found = codes.emplace(code, CharClassCode(text.mid(i, units))).first;
    return found->second;
}

} // namespace

QStringList SplitCharacters(const QString &text)
{
    QStringList out;
    // text.size() is an upper bound, because each entry takes at least one UTF-16 unit.
    out.reserve(text.size());
    qsizetype units = 1;
    // characterAt sets `units` on each step, so i moves by 2 over a surrogate pair and by 1
    // otherwise; "a" followed by an emoji gives two entries.
    for (qsizetype i = 0; i < text.size(); i += units) {
        const char32_t code = characterAt(text, i, units);
        out.append(characterText(text, i, units, code));
    }
    return out;
}

int CharacterCount(const QString &text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The pairing matches characterAt: "a", a surrogate pair and a trailing lone high
        // surrogate count as 3.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

qint64 StrToInt64Def(const QString &text, qint64 fallback)
{
    // Sign and digits only: the common case, decided without the expression below. A text
    // that is not, and does not end in a line break, cannot match it either.
    qsizetype digits = 0;
    // For example, with "+12" i starts at 1 and reaches 3 with two digits, so the fast path below
    // is taken; a lone "-" has no digits and falls through.
    qsizetype i = !text.isEmpty() && (text.at(0) == u'+' || text.at(0) == u'-') ? 1 : 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i)
        ++digits;
    if (digits > 0 && i == text.size()) {
        bool ok = false;
        // toLongLong reports failure on overflow (for example twenty digits), which gives the
        // fallback.
        const qint64 v = text.toLongLong(&ok, 10);
        return ok ? v : fallback;
    }
    // The text here holds something other than sign and digits, and the anchored pattern can still
    // match only through `$` matching before a final line break; so "12a" returns at once, while
    // "12\n" goes on to the expression.
    if (!text.endsWith(QLatin1Char('\n')))
        return fallback;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch())
        return fallback;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    return ok ? v : fallback;
}

double StrToFloatDef(const QString &text, double fallback)
{
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    // The anchored pattern accepts "5", "5.", "-0.5", ".5" and "2e3" but rejects "e3", "." and a
    // lone sign.
    if (!number.match(text).hasMatch())
        return fallback;
    bool ok = false;
    const double v = text.toDouble(&ok);
    // A failed conversion or a result that is not finite, such as from "1e999", gives the
    // fallback.
    return ok && std::isfinite(v) ? v : fallback;
}

QStringList SplitRuleText(const QString &text, const QString &delimiter)
{
    QStringList list;
    SplitText(text, delimiter, list);
    return list;
}

QStringList SelectNodeTexts(const TDomNode &context, const QString &xpath)
{
    // A null context raises instead of giving an empty list, so a rule with no node reports an
    // error rather than finding no values.
    if (context.IsNull())
        throw TQError(xpath + QStringLiteral(" : no context node"));
    QStringList out;
    for (const TDomNode &node : context.SelectNodes(xpath).Nodes())
        out.append(node.Text());
    return out;
}

QString SelectFirstNodeText(const TDomNode &context, const QString &xpath)
{
    if (context.IsNull())
        throw TQError(xpath + QStringLiteral(" : no context node"));
    return context.SelectNodes(xpath).Item(0).Text();
}

// --- Character classes -----------------------------------------------------------------------

namespace {

using TRanges = std::vector<std::pair<quint16, quint16>>;

std::array<TRanges, kCharClassCount> &classTables()
{
    // One range table per class, shared by all threads and filled by LoadCharClassTables; a class
    // that was never loaded has no ranges and accepts no character.
    static std::array<TRanges, kCharClassCount> tables;
    return tables;
}

// The order must follow the TCharClass values, because the enum value indexes this array,
// kClassCheckNames and kClassMessages.
const char *const kClassNames[kCharClassCount] = {
    "半角英数大文字", "半角数字", "半角英数字", "全角文字", "全角文字半角英数字",
};

// The code of the first character of a range bound; "SPACE" is the full-width space.
quint16 boundCode(const QString &text)
{
    const QString character = text == QLatin1String("SPACE") ? QString(QChar(0x3000)) : text;
    const quint16 code = GetCharCode(character);
    // A '?' result for a bound that does not itself start with '?' counts as a failed conversion
    // and raises TQError.
    if (code == '?' && !character.startsWith(QLatin1Char('?')))
        throw TQError(QString::fromUtf8("文字コードに変換出来ない文字です。") + text);
    return code;
}

} // namespace

QString CharClassName(TCharClass cls)
{
    return QString::fromUtf8(kClassNames[static_cast<int>(cls)]);
}

void ClearCharClassTables()
{
    for (TRanges &t : classTables())
        t.clear();
}

bool LoadCharClassTables(const TDomNode &root)
{
    try {
        TDomNode node = root;
        // The walk covers root and the siblings after it; a "checkschema" element is entered
        // instead of stepped over, so its children are scanned next and the siblings after it are
        // never visited.
        while (!node.IsNull()) {
            if (node.NodeType() == TDomNodeType::Element && node.NodeName() == QLatin1String("checkschema")) {
                node = node.FirstChild();
                continue;
            }
            if (node.NodeType() == TDomNodeType::Element && node.NodeName() == QLatin1String("mojitype")) {
                const QString name = node.GetAttribute(QStringLiteral("name"));
                int index = -1;
                // Names are compared ignoring case, and the loop goes on after a match, so the
                // last matching name wins.
                for (int i = 0; i < kCharClassCount; ++i)
                    if (name.compare(QString::fromUtf8(kClassNames[i]), Qt::CaseInsensitive) == 0)
                        index = i;
                if (index >= 0) {
                    TRanges &table = classTables()[static_cast<size_t>(index)];
                    // A class defined twice keeps only its later definition.
                    table.clear();
                    for (TDomNode child = node.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
                        if (child.NodeType() != TDomNodeType::Element)
                            continue;
                        const QString s = child.GetAttribute(QStringLiteral("s"));
                        if (s.isEmpty())
                            continue;
                        // A class keeps at most kCharClassRanges (100) ranges; further children
                        // are skipped without an error.
                        if (table.size() >= kCharClassRanges)
                            break;
                        table.emplace_back(boundCode(s), boundCode(child.GetAttribute(QStringLiteral("e"))));
                    }
                }
            }
            node = node.NextSibling();
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

quint16 CharClassCode(const QString &character)
{
    if (character.isEmpty())
        throw TQError("Too Short!");
    // Only the first character of the text is classified; a surrogate pair counts as one
    // character.
    const QString first = SplitCharacters(character).constFirst();
    const QByteArray bytes = ToCp932(first);
    // The conversion writes '?' for what CP932 lacks: such a character is in no class.
    if (bytes == "?" && first != QLatin1String("?"))
        return 0;
    return GetCharCode(bytes);
}

bool IsCharInClass(TCharClass cls, const QString &character)
{
    const quint16 code = CharClassCode(character);
    if (code == 0)
        return false;
    for (const auto &range : classTables()[static_cast<size_t>(cls)]) {
        // A range that starts at code 0 ends the scan, so no range after it is ever consulted.
        if (range.first == 0)
            break;
        if (code >= range.first && code <= range.second)
            return true;
    }
    return false;
}

std::vector<std::pair<quint16, quint16>> CharClassRanges(TCharClass cls)
{
    // Returns a copy, so the caller cannot change the tables through it.
    return classTables()[static_cast<size_t>(cls)];
}

// --- Value sets ------------------------------------------------------------------------------

void TVariable::AddVariable(const QString &name, bool caseSensitive, bool duplicatesAllowed)
{
    // An existing set keeps the flags it was made with; the flags of a later call are ignored.
    if (m_sets.count(name))
        return;
    TValueSet set;
    set.caseSensitive = caseSensitive;
    set.duplicatesAllowed = duplicatesAllowed;
    m_sets.emplace(name, std::move(set));
}

bool TVariable::HasVariable(const QString &name) const
{
    return m_sets.count(name) != 0;
}

void TVariable::AddValue(const QString &name, const QString &value)
{
    auto found = m_sets.find(name);
    if (found == m_sets.end())
        return;
    TValueSet &set = found->second;
    // A set that ignores case stores lowercased keys, so "ABC" and then "abc" is a duplicate there
    // but two separate values in a case-sensitive set.
    const QString key = set.caseSensitive ? value : value.toLower();
    if (set.values.contains(key)) {
        if (!set.duplicatesAllowed)
            throw TQError(QString::fromUtf8("重複した値です。") + value);
        // A repeat in a set that allows duplicates is neither stored again nor reported.
        return;
    }
    set.values.insert(key);
}

// --- Base ------------------------------------------------------------------------------------

TValidateStrategy::TValidateStrategy(QString checkName)
    : m_checkName(std::move(checkName))
{
}

bool TValidateStrategy::Validate()
{
    // Each derived Validate calls this first, so the texts of an earlier failure do not carry over
    // to the next value.
    m_result = true;
    m_message.clear();
    m_factor.clear();
    m_repair.clear();
    return m_result;
}

bool TValidateStrategy::Fail(const QString &message, const QString &factor, const QString &repair)
{
    m_result = false;
    m_message = message;
    m_factor = factor;
    m_repair = repair;
    return false;
}

// --- Simple rules ----------------------------------------------------------------------------

TValidateDataIndispensableness::TValidateDataIndispensableness()
    : TValidateStrategy(QString::fromUtf8("必須入力検証"))
{
    // IsRequiredRule reports true for this rule only.
    m_required = true;
}

bool TValidateDataIndispensableness::Validate()
{
    TValidateStrategy::Validate();
    // A value of blanks only, such as " \t", fails like an empty one; the value itself becomes the
    // factor.
    if (IsBlankValue(m_value))
        return Fail(QString::fromUtf8("必須項目です。値を入力して下さい。"), m_value);
    return true;
}

namespace {

const char *const kClassCheckNames[kCharClassCount] = {
    "半角英数大文字検証", "半角数字検証", "半角英数字検証", "全角文字検証", "全角文字半角英数字検証",
};
const char *const kClassMessages[kCharClassCount] = {
    "半角英数大文字 以外の文字が混じっています。",
    "半角数字 以外の文字が混じっています。",
    "半角英数字 以外の文字が混じっています。",
    "全角文字 以外の文字が混じっています",
    "全角文字半角英数字 以外の文字が混じっています。",
};

} // namespace

TValidateStrType::TValidateStrType(TCharClass cls)
    : TValidateStrategy(QString::fromUtf8(kClassCheckNames[static_cast<int>(cls)]))
    , m_class(cls)
{
}

bool TValidateStrType::Validate()
{
    TValidateStrategy::Validate();
    // A blank value passes here and in the other simple rules, which leaves emptiness to the
    // required rule.
    if (IsBlankValue(m_value))
        return true;
    QString offending;
    // The table is read by reference, so each value is checked without a copy of the ranges.
    const auto &ranges = classTables()[static_cast<size_t>(m_class)];
    qsizetype units = 1;
    for (qsizetype i = 0; i < m_value.size(); i += units) {
        const char32_t character = characterAt(m_value, i, units);
        // As IsCharInClass: a character CP932 lacks (code 0) is in no class.
        const quint16 code = classCodeOf(m_value, i, units, character);
        bool inClass = false;
        if (code != 0) {
            for (const auto &range : ranges) {
                if (range.first == 0)
                    break;
                if (code >= range.first && code <= range.second) {
                    inClass = true;
                    break;
                }
            }
        }
        // Every character outside the class is collected in order, repeats included; for "ab1"
        // with only "b" outside the class, the factor is "b".
        if (!inClass)
            offending += QStringView(m_value).mid(i, units);
    }
    if (!offending.isEmpty())
        return Fail(QString::fromUtf8(kClassMessages[static_cast<int>(m_class)]), offending);
    return true;
}

TValidateStrLength::TValidateStrLength(int maximum, bool widthMode)
    : TValidateStrategy(QString::fromUtf8("文字長検証"))
    , m_maximum(maximum)
    , m_widthMode(widthMode)
{
}

int TValidateStrLength::MeasureLength(const QString &value, bool widthMode)
{
    if (!widthMode)
        return CharacterCount(value);
    // IsHankakuChar per character: a surrogate pair is never half-width.
    int width = 0;
    qsizetype units = 1;
    for (qsizetype i = 0; i < value.size(); i += units) {
        const char32_t c = characterAt(value, i, units);
        // Printable ASCII (0x20–0x7E) and half-width katakana (0xFF61–0xFF9F) add one half unit;
        // every other character, including a surrogate pair, adds two.
        width += units == 1 && ((c >= 0x20 && c <= 0x7E) || (c >= 0xFF61 && c <= 0xFF9F)) ? 1 : 2;
    }
    // The sum of half units is rounded up to whole characters: "ab" gives 1, "abc" gives 2, and
    // one full-width character gives 1.
    return (width + 1) / 2;
}

bool TValidateStrLength::Validate()
{
    TValidateStrategy::Validate();
    if (IsBlankValue(m_value))
        return true;
    // The comparison is strict, so a value exactly m_maximum long passes.
    if (MeasureLength(m_value, m_widthMode) > m_maximum)
        return Fail(QString::number(m_maximum) + QString::fromUtf8("文字を超えて入力されています。"), m_value);
    return true;
}

TValidateStrConstantLength::TValidateStrConstantLength(int length)
    : TValidateStrategy(QString::fromUtf8("固定長検証"))
    , m_length(length)
{
}

bool TValidateStrConstantLength::Validate()
{
    TValidateStrategy::Validate();
    if (IsBlankValue(m_value))
        return true;
    // The length counts characters, not width, and a surrogate pair counts once.
    if (CharacterCount(m_value) != m_length)
        return Fail(QString::number(m_length) + QString::fromUtf8("文字で入力して下さい。"), m_value);
    return true;
}

TValidateUniqueness::TValidateUniqueness(const QString &setName, TVariablePtr variable)
    : TValidateStrategy(QString::fromUtf8("一意性検証"))
    , m_setName(setName)
    , m_variable(std::move(variable))
{
    // The set is made case-sensitive and refuses duplicates, so a repeated value makes AddValue
    // raise; if another rule already made a set with this name, that set keeps its own flags.
    if (m_variable)
        m_variable->AddVariable(m_setName, true, false);
}

bool TValidateUniqueness::Validate()
{
    TValidateStrategy::Validate();
    // Without a shared variable the rule always passes.
    if (IsBlankValue(m_value) || !m_variable)
        return true;
    try {
        m_variable->AddValue(m_setName, m_value);
    } catch (const TQError &) {
        // A TQError from AddValue is taken as a duplicate, and the factor is left empty.
        return Fail(QString::fromUtf8("重複した値が入力されています。"));
    }
    return true;
}
