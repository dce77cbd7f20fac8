// Allowed values and ranges ("v") and format patterns ("f") of the XML data check.
#include "uTQValidateDataFormat.h"

#include "uTQDrawingName.h"
#include "uTQError.h"
#include "uTQModCommon.h"

namespace {

const char *const kValueCheckName = "規定値入力検証";
const char *const kFormatCheckName = "フォーマット検証";
const char *const kNotAllowedValue = "決められた値が入力されていません。";
const char *const kNotInDecimalRange = "決められた範囲の実数値が入力されていません。";
const char *const kBadFormat = "入力値の書式が不正です。";

QString U(const char *text)
{
    return QString::fromUtf8(text);
}

// A decimal written with at least one and at most nine decimals ("2.0", "0.5", "1.25").
QString formatDecimal(double v)
{
    QString s = QString::number(v, 'f', 9);
    while (s.endsWith(QLatin1Char('0')) && !s.endsWith(QLatin1String(".0")))
        s.chop(1);
    if (s == QLatin1String("-0.0"))
        s = QStringLiteral("0.0");
    return s;
}

// A list item as the repair hint shows it.
QString quoteItem(const QString &item)
{
    if (item.contains(QLatin1Char(' ')) || item.contains(QLatin1Char('"')) || item.contains(QChar(0xFF65)))
        return QLatin1Char('"') + item + QLatin1Char('"');
    return item;
}

} // namespace

// --- "v" -------------------------------------------------------------------------------------

TValidateDataValue::TValidateDataValue(const QString &text, TCheckRunContextPtr context)
    : TValidateStrategy(U(kValueCheckName))
    , m_context(std::move(context))
{
    const QStringList parts = SplitRuleText(text, QStringLiteral("||"));
    const QString listText = parts.value(0);
    m_customMessage = parts.value(1);
    m_items = SplitRuleText(listText, QStringLiteral("|"));
    if (m_items.isEmpty())
        m_items.append(QString());
}

QStringList TValidateDataValue::nodeTextsWithoutStamp(const QString &xpath, bool dropEmpty) const
{
    QStringList out;
    for (const QString &t : SelectNodeTexts(m_node, xpath)) {
        if (m_context && m_context->IsTimeStamp(t))
            continue;
        if (dropEmpty && t.isEmpty())
            continue;
        out.append(t);
    }
    return out;
}

// An item holding "#x" stands for the first node text of the XPath after its first two
// characters; the item stays when nothing is selected.
QString TValidateDataValue::resolveBound(const QString &text) const
{
    if (!text.contains(QLatin1String("#x")))
        return text;
    if (m_node.IsNull())
        throw TQError(text + QStringLiteral(" : no context node"));
    const TDomNodeList nodes = m_node.SelectNodes(text.mid(2));
    return nodes.Length() > 0 ? nodes.Item(0).Text() : text;
}

bool TValidateDataValue::Validate()
{
    TValidateStrategy::Validate();
    QStringList list = m_items;
    bool checkEmpty = false;
    if (list.constFirst().startsWith(QLatin1String("#blank"))) {
        list.first().remove(0, 6);
        checkEmpty = true;
    }
    if (!checkEmpty && IsBlankValue(m_value))
        return true;

    // A list read from the checked document: the first item, or the last one, is an XPath. An
    // item that only holds "#x" after a "#i", "#d" or "#t" is a bound, resolved below.
    if (list.constFirst().startsWith(QLatin1String("#x"))) {
        const QString xpath = list.constFirst().mid(2);
        if (m_node.IsNull())
            throw TQError(xpath + QStringLiteral(" : no context node"));
        if (m_node.SelectNodes(xpath).Length() > 0)
            list = nodeTextsWithoutStamp(xpath, false);
    }
    if (list.size() > 1 && list.constLast().startsWith(QLatin1String("#x"))) {
        const QString xpath = list.takeLast().mid(2);
        list.append(nodeTextsWithoutStamp(xpath, true));
    }

    bool passed = false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString item = list.at(i);
        const bool isInt = item.contains(QLatin1String("#i"));
        const bool isDec = !isInt && item.contains(QLatin1String("#d"));
        const bool isText = !isInt && !isDec && item.contains(QLatin1String("#t"));
        QString candidate = item;
        if (isInt || isDec || isText) {
            candidate = resolveBound(item.mid(2));
            list[i] = candidate;
        }
        if (isInt || isDec) {
            const QString upperText = list.size() > 1 ? resolveBound(list.at(1)) : QString();
            if (isInt) {
                const qint64 lower = StrToInt64Def(candidate, 0);
                const qint64 upper = StrToInt64Def(upperText, 0);
                const qint64 v = StrToInt64Def(m_value, 0);
                passed = lower <= v && v <= upper;
                if (!passed) {
                    m_message = U(kNotAllowedValue);
                    m_repair = QString::number(lower) + U(" から ") + QString::number(upper) + U("まで。");
                }
            } else {
                const double lower = StrToFloatDef(candidate, 0);
                const double upper = StrToFloatDef(upperText, 0);
                const double v = StrToFloatDef(m_value, 0);
                passed = lower <= v && v <= upper;
                if (!passed) {
                    m_message = U(kNotInDecimalRange);
                    m_repair = formatDecimal(lower) + U(" から ") + formatDecimal(upper) + U("まで。");
                }
            }
            break;
        }
        if (m_value == candidate) {
            passed = true;
            break;
        }
        m_message = m_customMessage.isEmpty() ? U(kNotAllowedValue) : m_customMessage;
        QStringList shown;
        for (const QString &s : list)
            shown.append(quoteItem(s));
        m_repair = shown.join(QChar(0xFF65));
    }

    if (passed) {
        m_message.clear();
        m_factor.clear();
        m_repair.clear();
        m_result = true;
        return true;
    }
    if (m_message.isEmpty())
        m_message = m_customMessage.isEmpty() ? U(kNotAllowedValue) : m_customMessage;
    m_factor.clear();
    m_result = false;
    return false;
}

// --- "f" -------------------------------------------------------------------------------------

TValidateDataFormat::TValidateDataFormat(const QString &text, TCheckRunContextPtr context)
    : TValidateStrategy(U(kFormatCheckName))
    , m_context(std::move(context))
{
    m_alternatives = SplitRuleText(text, QStringLiteral("||"));
    if (m_alternatives.isEmpty())
        m_alternatives.append(QString());
}

bool TValidateDataFormat::IsInteger(const QString &text)
{
    if (text.isEmpty())
        return false;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    return ok && QString::number(v).size() == text.size();
}

bool TValidateDataFormat::Validate()
{
    TValidateStrategy::Validate();
    if (IsBlankValue(m_value))
        return true;
    bool result = false;
    for (const QString &alternative : m_alternatives) {
        bool applies = false;
        QString pattern;
        if (alternative.startsWith(QLatin1String("#x"))) {
            const QString rest = alternative.mid(2);
            const qsizetype bar1 = rest.indexOf(QLatin1Char('|'));
            const qsizetype bar2 = bar1 < 0 ? -1 : rest.indexOf(QLatin1Char('|'), bar1 + 1);
            if (bar2 < 0)
                continue; // no condition and expected text: the alternative never applies
            const QString expected = rest.mid(bar1 + 1, bar2 - bar1 - 1);
            pattern = rest.mid(bar2 + 1);
            applies = SelectNodeTexts(m_node, rest.left(bar1)).contains(expected);
        } else if (alternative.startsWith(QLatin1String("#c"))) {
            const qsizetype open = alternative.indexOf(QLatin1Char('('));
            const qsizetype bar = open < 0 ? -1 : alternative.indexOf(QLatin1Char('|'), open + 1);
            const qsizetype close = bar < 0 ? -1 : alternative.indexOf(QLatin1Char(')'), bar + 1);
            if (close < 0)
                continue; // a length without its closing ")" never applies
            const QString message = alternative.mid(bar + 1, close - bar - 1);
            if (!message.isEmpty())
                m_lengthMessage = message;
            const qint64 length = StrToInt64Def(alternative.mid(open + 1, bar - open - 1), 0);
            pattern = alternative.mid(close + 1);
            if (length > 0 && CharacterCount(m_value) != length) {
                m_message = m_lengthMessage;
                m_factor = m_value;
                m_repair.clear();
            } else {
                applies = true;
            }
        } else if (alternative.startsWith(QLatin1String(kDrawingNameFormat))) {
            bool decided = false;
            result = matchDrawingName(m_value, alternative.mid(qsizetype(sizeof(kDrawingNameFormat)) - 1), decided);
            if (result) {
                m_message.clear();
                m_factor.clear();
                m_repair.clear();
                break;
            }
            // A name that reads only against its declaration is not passed by a plain pattern
            // of the other order.
            if (decided)
                break;
            continue;
        } else {
            applies = true;
            pattern = alternative;
        }
        if (!applies)
            continue;
        result = MatchPattern(m_value, pattern);
        if (result) {
            m_message.clear();
            m_factor.clear();
            m_repair.clear();
            break;
        }
    }
    m_result = result;
    return result;
}

bool TValidateDataFormat::matchDrawingName(const QString &value, const QString &extensions, bool &decided)
{
    decided = false;
    // "(P21|SFC)": the extensions allowed; none listed allows any.
    QString list = extensions.trimmed();
    if (list.startsWith(QLatin1Char('(')) && list.endsWith(QLatin1Char(')')))
        list = list.mid(1, list.size() - 2);
    const QStringList allowed = list.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    const TDrawingNameDeclaration declaration = DrawingNameDeclarationOfDocument(m_node);
    const TDrawingName name = ReadDrawingName(value, declaration.Order);
    const auto orderText = [](TDrawingNameOrder order) {
        return order == TDrawingNameOrder::NumberFirst
                   ? U("図面番号・ライフサイクル・整理番号・図面種類・改訂履歴の順（001S0GCZ.P21 の形）")
                   : U("ライフサイクル・整理番号・図面種類・図面番号・改訂履歴の順（D0PL001Z.P21 の形）");
    };
    if (!name.Read)
        return mismatch(name.BadAt, orderText(name.Order) + U("に読めません。"));
    const QString extensionText = U("拡張子は ") + allowed.join(QStringLiteral("、")) + U(" のいずれかです。");
    const bool extensionAllowed = allowed.isEmpty() || allowed.contains(name.Extension);
    // The order is judged whatever the extension (a lower-case ".p21" too): a name read against
    // the declaration says so, and names its extension as well when that is not allowed either.
    if (name.AgainstDeclaration) {
        decided = true;
        m_message = U("図面ファイル名の順が、宣言された基準の順と違います。");
        m_factor = declaration.Text + U(" は") + orderText(declaration.Order) + U("ですが、") + orderText(name.Order)
                   + U("で読みました。") + (extensionAllowed ? QString() : extensionText);
        m_repair = U("図面ファイル名か適用要領基準を、図面が従う基準に合わせてください。");
        return false;
    }
    if (!extensionAllowed)
        return mismatch(10, extensionText);
    return true;
}

bool TValidateDataFormat::mismatch(int position, const QString &factor)
{
    m_factor = factor;
    m_message = U(kBadFormat);
    m_repair = QString::number(position) + U("字目");
    return false;
}

bool TValidateDataFormat::MatchPattern(const QString &value, const QString &pattern)
{
    // Integer form.
    if (pattern == QLatin1String("n") || pattern == QLatin1String("+n") || pattern == QLatin1String("-n")) {
        QString v = value;
        if ((pattern == QLatin1String("-n") && v.startsWith(QLatin1Char('-')))
            || (pattern == QLatin1String("+n") && v.startsWith(QLatin1Char('+'))))
            v.remove(0, 1);
        if (!IsInteger(v))
            return mismatch(1, U("整数を入力してください。"));
        return true;
    }
    // Decimal form.
    qsizetype prefix = -1;
    if (pattern.startsWith(QLatin1String("N.")))
        prefix = 2;
    else if (pattern.startsWith(QLatin1String("+N.")) || pattern.startsWith(QLatin1String("-N.")))
        prefix = 3;
    if (prefix > 0) {
        QString v = value;
        if ((pattern.startsWith(QLatin1Char('-')) && v.startsWith(QLatin1Char('-')))
            || (pattern.startsWith(QLatin1Char('+')) && v.startsWith(QLatin1Char('+'))))
            v.remove(0, 1);
        const qsizetype dot = v.indexOf(QLatin1Char('.'));
        if (dot < 0 || !IsInteger(v.left(dot)))
            return mismatch(1, U("整数部分が不正です。"));
        const QStringList fraction = SplitCharacters(v.mid(dot + 1));
        if (fraction.size() != CharacterCount(pattern.mid(prefix)))
            return mismatch(1, U("小数部分の桁数が合っていません。"));
        for (const QString &c : fraction)
            if (!IsDigitChar(c))
                return mismatch(1, U("小数部分が不正です。"));
        return true;
    }
    return matchElements(value, pattern);
}

bool TValidateDataFormat::matchElements(const QString &value, const QString &pattern)
{
    const QStringList chars = SplitCharacters(value);
    const QStringList pat = SplitCharacters(pattern);
    qsizetype pos = 0;
    qsizetype pi = 0;
    // The index of the next `mark` in the pattern at or after `from`; -1 when none.
    auto find = [&pat](const QString &mark, qsizetype from) -> qsizetype {
        for (qsizetype k = from; k < pat.size(); ++k)
            if (pat.at(k) == mark)
                return k;
        return -1;
    };
    auto joined = [&pat](qsizetype from, qsizetype to) { return pat.mid(from, to - from).join(QString()); };

    while (pos < chars.size()) {
        const int position = static_cast<int>(pos) + 1;
        if (pi >= pat.size()) {
            m_message = U(kBadFormat);
            m_repair = QString::number(position) + U("字目");
            return false;
        }
        const QString p = pat.at(pi);
        const QString c = chars.at(pos);
        try {
            if (p == QLatin1String("n")) {
                if (!IsDigitChar(c))
                    return mismatch(position, U("整数を入力してください。"));
                ++pos;
                ++pi;
            } else if (p == QLatin1String("*")) {
                ++pos;
                ++pi;
            } else if (p == QLatin1String("[")) {
                const qsizetype close = find(QStringLiteral("]"), pi + 1);
                if (close < 0)
                    throw TQError(U("書式の [ が閉じていません。"));
                const QStringList items = joined(pi + 1, close).split(QLatin1Char('|'));
                QString noted;
                bool accepted = false;
                for (const QString &item : items) {
                    const QStringList ic = SplitCharacters(item);
                    if (ic.size() >= 2 && ic.at(1) == QLatin1String("-")) {
                        if (ic.size() < 3)
                            throw TQError(U("範囲の終わりがありません。"));
                        const quint16 code = GetCharCode(c);
                        if (code >= GetCharCode(ic.at(0)) && code <= GetCharCode(ic.at(2)))
                            accepted = true;
                        else
                            noted = U("規定範囲外の文字が記入されています。");
                    } else if (item.startsWith(QLatin1String("#x"))) {
                        if (m_node.IsNull())
                            throw TQError(item + QStringLiteral(" : no context node"));
                        for (const TDomNode &node : m_node.SelectNodes(item.mid(2)).Nodes()) {
                            if (node.Text() == c) {
                                accepted = true;
                                break;
                            }
                            noted = node.NodeName() + U("には、無い文字が記入されています。");
                        }
                    } else if (item == c) {
                        accepted = true;
                    }
                    if (accepted)
                        break;
                }
                if (!accepted)
                    return mismatch(position, noted);
                ++pos;
                pi = close + 1;
            } else if (p == QLatin1String("(")) {
                const qsizetype bar1 = find(QStringLiteral("|"), pi + 1);
                const qsizetype bar2 = bar1 < 0 ? -1 : find(QStringLiteral("|"), bar1 + 1);
                const qsizetype close = bar2 < 0 ? -1 : find(QStringLiteral(")"), bar2 + 1);
                if (close < 0)
                    throw TQError(U("書式の ( に項目が足りません。"));
                const QString source = joined(pi + 1, bar1);
                const QString width = joined(bar1 + 1, bar2);
                const QString factor = joined(bar2 + 1, close);
                if (!source.startsWith(QLatin1String("#x")))
                    return mismatch(position, factor);
                const int w = CharacterCount(width);
                const QString piece = chars.mid(pos, w).join(QString());
                bool matched = false;
                for (QString text : SelectNodeTexts(m_node, source.mid(2))) {
                    if (width.startsWith(QLatin1Char('n')))
                        text = EditStrZeroInTo(text, w);
                    if (text == piece) {
                        matched = true;
                        break;
                    }
                }
                if (!matched)
                    return mismatch(position, factor);
                pos += w;
                pi = close + 1;
            } else {
                if (c != p)
                    return mismatch(position, U("規定外の文字が記入されています。"));
                ++pos;
                ++pi;
            }
        } catch (const std::exception &) {
            m_message = U(kBadFormat);
            m_repair = QString::number(position) + U("字目");
            return false;
        }
    }
    return true;
}
