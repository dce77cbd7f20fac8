// Conditional ("j"), medium ("b"), external-document ("x") and code-list ("r") rules.
#include "uTQValidateReference.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <functional>

#include "uTQDrawingName.h"
#include "uTQError.h"
#include "uTQImportList.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

namespace {

QString U(const char *text)
{
    return QString::fromUtf8(text);
}

QList<TDomNode> elementChildren(const TDomNode &node, const QString &name)
{
    return node.ChildElements(name);
}

TDomNode firstElementChild(const TDomNode &node)
{
    for (TDomNode c = node.FirstChild(); !c.IsNull(); c = c.NextSibling())
        if (c.NodeType() == TDomNodeType::Element)
            return c;
    return {};
}

TDomNode nextElementSibling(const TDomNode &node)
{
    for (TDomNode c = node.NextSibling(); !c.IsNull(); c = c.NextSibling())
        if (c.NodeType() == TDomNodeType::Element)
            return c;
    return {};
}

// An item beginning with "#x" stands for the first node text of its XPath, or itself when the
// XPath selects nothing.
QString resolveItem(const QString &item, const TDomNode &node, bool *fromXPath = nullptr)
{
    if (fromXPath)
        *fromXPath = false;
    if (!item.startsWith(QLatin1String("#x")))
        return item;
    if (fromXPath)
        *fromXPath = true;
    if (node.IsNull())
        throw TQError(item + QStringLiteral(" : no context node"));
    const TDomNodeList nodes = node.SelectNodes(item.mid(2));
    return nodes.Length() > 0 ? nodes.Item(0).Text() : item;
}

int toMediumNumber(const QString &text)
{
    const qint64 n = StrToInt64Def(text, 0);
    return n < 0 || n > 0x7fffffff ? 0 : static_cast<int>(n);
}

// A text that may stand as a name step of an XPath: an XML name (letters, digits, "_", "-", ".",
// ":" and marks, not beginning with a digit, "-" or ".").
bool isXmlName(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool start = c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char(':');
        const bool rest = start || c.isDigit() || c.isMark() || c == QLatin1Char('-') || c == QLatin1Char('.')
                          || c == QChar(0x30FC) || c == QChar(0x30FB);
        if (i == 0 ? !start : !rest)
            return false;
    }
    return true;
}

} // namespace

// --- Media list lookups ----------------------------------------------------------------------

QList<TDomNode> FindMediaEntries(const TVirtualMediaDataSauce &media, const QString &path, int mediaNo,
                                 const QString &delimiter, TMediaEntryIndex *index)
{
    TMediaEntryIndex local(TMediaEntryIndex::IgnoreCase);
    TMediaEntryIndex &entries = index ? *index : local;
    QList<TDomNode> current;
    const TDomNode top = media.DocumentElement();
    if (top.IsNull() || top.NodeName() != QLatin1String("virtualmedia"))
        return {};
    for (const TDomNode &m : elementChildren(top, QStringLiteral("media")))
        if (mediaNo <= 0 || m.GetAttribute(QStringLiteral("no")) == QString::number(mediaNo))
            current.append(m);
    QStringList parts;
    if (delimiter.isEmpty())
        parts << path;
    else
        SplitText(path, delimiter, parts);
    for (const QString &part : parts) {
        if (part.isEmpty())
            continue;
        QList<TDomNode> next;
        if (part == QLatin1String("*")) {
            // "*": the folder reached or any folder below it.
            for (qsizetype i = 0; i < current.size(); ++i) {
                next.append(current.at(i));
                for (const TDomNode &child : elementChildren(current.at(i), QStringLiteral("a")))
                    if (child.GetAttribute(QStringLiteral("type")) == QLatin1String("1"))
                        current.append(child);
            }
            current = next;
            continue;
        }
        for (const TDomNode &node : current)
            next.append(entries.Children(node, part));
        current = next;
        if (current.isEmpty())
            break;
    }
    // A path without parts names no entry.
    if (!current.isEmpty() && current.constFirst().NodeName() != QLatin1String("a"))
        return {};
    return current;
}

QString MediaEntryFilePath(const TVirtualMediaDataSauce &media, const QString &path, int mediaNo,
                           const QString &delimiter, TMediaEntryIndex *index)
{
    const QList<TDomNode> entries = FindMediaEntries(media, path, mediaNo, delimiter, index);
    if (entries.isEmpty())
        return {};
    QStringList names;
    TDomNode node = entries.constFirst();
    for (; !node.IsNull() && node.NodeName() == QLatin1String("a"); node = node.ParentNode())
        names.prepend(node.GetAttribute(QStringLiteral("name")));
    if (node.IsNull() || node.NodeName() != QLatin1String("media") || names.isEmpty())
        return {};
    for (const QString &name : names)
        if (!IsStorableMediaName(name))
            return {};
    const QString stored = names.join(QLatin1Char('\\'));
    for (const char *attribute : {"loc", "path"}) {
        const QString base = node.GetAttribute(QString::fromLatin1(attribute));
        if (base.isEmpty())
            continue;
        const QString found = ResolveStoredPath(base, stored);
        if (!found.isEmpty() && IsPathInside(base, found) && QFileInfo(found).isFile())
            return found;
    }
    return {};
}

// --- "j" -------------------------------------------------------------------------------------

bool TValidateCheckFunc::IsMatch(const QString &condition, const TDomNode &node, QString &remaining) const
{
    remaining = condition;
    if (!condition.startsWith(QLatin1String("#IsMatch")))
        return true;
    const qsizetype close = condition.indexOf(QLatin1Char(')'));
    const qsizetype open = close < 0 ? -1 : condition.lastIndexOf(QLatin1Char('('), close);
    if (close < 0 || open < 0)
        throw TQError(U("条件の書式が不正です。") + condition);
    const QStringList fields = condition.mid(open + 1, close - open - 1).split(QLatin1Char(','));
    if (fields.size() < 4)
        throw TQError(U("条件の項目が足りません。") + condition);
    remaining = condition.mid(close + 1);
    const qint64 start = StrToInt64Def(fields.at(1).trimmed(), 0);
    const qint64 length = StrToInt64Def(fields.at(2).trimmed(), 0);
    const QStringList values = fields.mid(3).join(QLatin1Char(',')).split(QLatin1Char('|'));
    for (QString text : SelectNodeTexts(node, fields.at(0))) {
        if (start >= 1 && length >= 1)
            text = text.mid(start - 1, length);
        if (values.contains(text))
            return true;
    }
    return false;
}

TValidateSubModo::TValidateSubModo(const QString &text, TCheckRunContextPtr context)
    : TValidateStrategy(U("条件付規定値検証"))
    , m_context(std::move(context))
{
    m_required = true;
    const QStringList parts = text.split(QStringLiteral("||"));
    m_condition = parts.value(0);
    m_triggers = parts.value(1);
    m_targets = parts.value(2);
}

int TValidateSubModo::EvaluateCondition(const QString &referenceText, const QString &value, const QString &trigger,
                                        const QString &target, bool forced, QString &message) const
{
    message.clear();
    const bool triggered = forced || trigger.split(QLatin1Char('|')).contains(referenceText);
    if (!triggered)
        return 1;
    bool satisfied;
    if (target.startsWith(QLatin1String("#i"))) {
        satisfied = !IsBlankValue(value);
    } else if (target.startsWith(QLatin1String("#u"))) {
        satisfied = IsBlankValue(value) || (m_context && m_context->IsTimeStamp(value));
        if (!satisfied)
            message = U("入力は不要です。");
    } else {
        satisfied = target.split(QLatin1Char('|')).contains(value);
    }
    return satisfied ? 0 : 2;
}

bool TValidateSubModo::Validate()
{
    TValidateStrategy::Validate();
    QString condition;
    if (!TValidateCheckFunc(m_context).IsMatch(m_condition, m_node, condition))
        return true;

    QString referenceText;
    bool forced = false;
    if (!condition.isEmpty() && !m_triggers.isEmpty() && !m_targets.isEmpty()) {
        bool delivered = false;
        bool missing = false;
        if (condition.startsWith(QLatin1String("#b"))) {
            delivered = true;
            condition.remove(0, 2);
        }
        if (condition.startsWith(QLatin1String("#u"))) {
            missing = true;
            condition.remove(0, 2);
        }
        if (m_node.IsNull())
            throw TQError(condition + QStringLiteral(" : no context node"));
        const TDomNodeList nodes = m_node.SelectNodes(condition);
        if (nodes.Length() > 0) {
            const TDomNode reference = nodes.Item(0);
            referenceText = reference.Text();
            if (delivered) {
                bool stamped = false;
                for (TDomNode c = reference.FirstChild(); !c.IsNull(); c = c.NextSibling())
                    if ((c.NodeType() == TDomNodeType::Text || c.NodeType() == TDomNodeType::CData)
                        && m_context && m_context->IsTimeStamp(c.NodeValue()))
                        stamped = true;
                forced = forced || !stamped;
            }
            if (missing)
                forced = forced || IsBlankValue(referenceText) || (m_context && m_context->IsTimeStamp(referenceText));
        }
    }

    QString triggers = m_triggers;
    QString targets = m_targets;
    QString message;
    while (true) {
        if (targets.isEmpty())
            break;
        QString trigger;
        if (triggers.contains(QLatin1Char('('))) {
            const qsizetype close = triggers.indexOf(QLatin1Char(')'));
            trigger = close < 0 ? triggers.mid(1) : triggers.mid(1, close - 1);
            triggers = close < 0 ? QString() : triggers.mid(close + 1);
        } else {
            trigger = triggers;
            triggers.clear();
        }
        QString target;
        if (targets.contains(QLatin1Char('('))) {
            const qsizetype open = targets.indexOf(QLatin1Char('('));
            const qsizetype close = targets.indexOf(QLatin1Char(')'), open);
            target = close < 0 ? targets.mid(open + 1) : targets.mid(open + 1, close - open - 1);
            targets = close < 0 ? QString() : targets.mid(close + 1);
        } else {
            target = targets;
            targets.clear();
        }
        const qsizetype cut = trigger.indexOf(QLatin1Char(')'));
        if (cut >= 0)
            trigger.truncate(cut);

        if (target.startsWith(QLatin1String("#i"))) {
            m_factor = U("値を入力してください。");
            m_repair = target.mid(2);
        } else if (target.startsWith(QLatin1String("#u"))) {
            m_factor = m_value;
            QString repair = target.mid(2);
            const qsizetype ms = repair.indexOf(QLatin1String("#ms"));
            if (ms >= 0)
                repair.replace(ms, 3, QString(trigger).replace(QLatin1Char('|'), QChar(0xFF65)));
            m_repair = repair;
        } else {
            m_factor = m_value;
            m_repair = target;
        }

        const int outcome = EvaluateCondition(referenceText, m_value, trigger, target, forced, message);
        if (outcome == 0 || (outcome == 1 && triggers.isEmpty())) {
            m_message.clear();
            m_factor.clear();
            m_repair.clear();
            m_result = true;
            return true;
        }
        if (outcome == 2)
            break;
    }
    if (message.isEmpty())
        message = IsBlankValue(m_value) ? U("条件つき項目が入力されていません。")
                                        : U("条件つき項目が入力されていますが、規定の値が入力されていません。");
    m_message = message;
    m_result = false;
    return false;
}

// --- "b" -------------------------------------------------------------------------------------

TValidateBeginDirectory::TValidateBeginDirectory(const QString &text, TCheckRunContextPtr context)
    : TValidateStrategy(U("ファイル存在確認検証"))
    , m_context(std::move(context))
{
    // Alternatives "|||": the file may lie in any of the places they name.
    const qsizetype alternative = text.indexOf(QLatin1String("|||"));
    const QString first = alternative < 0 ? text : text.left(alternative);
    if (alternative >= 0)
        for (const QString &other : text.mid(alternative + 3).split(QStringLiteral("|||"), Qt::SkipEmptyParts))
            m_alternatives.push_back(std::make_shared<TValidateBeginDirectory>(other, m_context));
    const QStringList parts = SplitRuleText(first, QStringLiteral("||"));
    m_items = SplitRuleText(parts.value(0), QStringLiteral("|"));
    m_separator = parts.value(1).isEmpty() ? QStringLiteral("\\") : parts.value(1);
    m_namesOnly = parts.value(2) == QLatin1String("n");
    if (parts.value(2).startsWith(QLatin1String("#s")))
        m_subfolderXPath = parts.value(2).mid(2).trimmed();
}

QStringList FileNameSteps(const QString &value)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return value.split(separators, Qt::SkipEmptyParts);
}

QString FileNamePart(const QString &value)
{
    const QStringList steps = FileNameSteps(value);
    return steps.size() > 1 ? steps.last() : value;
}

QList<QStringList> TValidateBeginDirectory::DeclaredSubfolders(const TDomNode &node) const
{
    QList<QStringList> folders;
    if (m_subfolderXPath.isEmpty() || node.IsNull())
        return folders;
    try {
        for (const TDomNode &declared : node.SelectNodes(m_subfolderXPath).Nodes()) {
            const QString text = declared.Text().trimmed();
            if (text.isEmpty() || (m_context && m_context->IsTimeStamp(text)))
                continue;
            const QStringList steps = FileNameSteps(text);
            // A declaration that would leave the folder names none.
            if (!steps.isEmpty() && !steps.contains(QStringLiteral(".")) && !steps.contains(QStringLiteral("..")))
                folders << steps;
        }
    } catch (const std::exception &) {
        // An XPath that selects nothing declares nothing.
    }
    return folders;
}

bool CanNameDeliveredFile(const QString &value)
{
    const QString v = value.trimmed();
    if (v.isEmpty() || v.size() > 255)
        return false;
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|@");
    for (const QChar c : v)
        if (c.isSpace() || c.unicode() < 0x20 || forbidden.contains(c))
            return false;
    const qsizetype dot = v.lastIndexOf(QLatin1Char('.'));
    const qsizetype extension = v.size() - dot - 1;
    if (dot <= 0 || extension < 1 || extension > 4)
        return false;
    for (qsizetype i = dot + 1; i < v.size(); ++i) {
        const char16_t c = v.at(i).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

bool TValidateBeginDirectory::Validate()
{
    if (validateHere())
        return true;
    // Found in another place the rule allows: passed; else the first place's finding stands.
    for (const auto &other : m_alternatives) {
        other->SetValue(m_value);
        other->SetNode(m_node);
        other->SetIndex(m_index);
        if (other->Validate()) {
            m_message.clear();
            m_factor.clear();
            m_repair.clear();
            m_result = true;
            return true;
        }
    }
    return false;
}

bool TValidateBeginDirectory::validateHere()
{
    TValidateStrategy::Validate();
    if (IsBlankValue(m_value))
        return true;
    if (m_namesOnly && !CanNameDeliveredFile(m_value))
        return true;
    int mediaNo = 0;
    QString path;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        bool fromXPath = false;
        const QString item = resolveItem(m_items.at(i), m_node, &fromXPath);
        if (i == 0) {
            mediaNo = toMediumNumber(item);
            continue;
        }
        if (fromXPath && (item.isEmpty() || (m_context && m_context->IsTimeStamp(item))))
            continue;
        path += m_separator + item;
    }
    // A value taken for a name once its blanks at the ends are set aside is looked for by that name.
    const QString name = m_namesOnly ? m_value.trimmed() : m_value;
    const auto there = [&](const QString &at) {
        return m_context && m_context->VirtualMedia
               && !FindMediaEntries(*m_context->VirtualMedia, at, mediaNo, m_separator, m_context->MediaIndex()).isEmpty();
    };
    if (SubfoldersDeclared())
        return validateInSubfolders(path, name, mediaNo, there);
    path += m_separator + name;

    if (there(path))
        return true;
    if (!name.contains(QLatin1Char('.')))
        return Fail(U("フォルダが有りません。"));
    const QString medium = mediaNo > 0 ? U("メディア:") + QString::number(mediaNo) : QString();
    return Fail(U("ファイルが有りません。"), medium + QLatin1Char(' ') + path);
}

bool TValidateBeginDirectory::validateInSubfolders(const QString &folder, const QString &name, int mediaNo,
                                                   const std::function<bool(const QString &)> &there)
{
    const QList<QStringList> declared = DeclaredSubfolders(m_node);
    const auto sameSteps = [](const QStringList &a, const QStringList &b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const QString &x, const QString &y) {
                   return x.compare(y, Qt::CaseInsensitive) == 0;
               });
    };
    const auto at = [&](const QStringList &steps) { return folder + m_separator + steps.join(m_separator); };
    const QString medium = (mediaNo > 0 ? U("メディア:") + QString::number(mediaNo) : QString()) + QLatin1Char(' ');
    const QStringList steps = FileNameSteps(name);
    if (steps.contains(QStringLiteral(".")) || steps.contains(QStringLiteral("..")))
        return Fail(U("ファイルが有りません。"), medium + folder + m_separator + name);
    if (steps.size() > 1) {
        // Written with its subfolder: the file lies there, and the folder is one the document declares.
        const QStringList written = steps.mid(0, steps.size() - 1);
        if (!there(at(steps)))
            return Fail(U("ファイルが有りません。"), medium + at(steps));
        if (std::none_of(declared.begin(), declared.end(), [&](const QStringList &d) { return sameSteps(d, written); }))
            return Fail(U("サブフォルダが宣言されていません。"), written.join(m_separator),
                        U("サブフォルダ名をサブフォルダ（追加サブフォルダ名称）に記入してください。"));
        return true;
    }
    if (there(at(steps)))
        return true;
    QStringList looked;
    for (const QStringList &sub : declared) {
        if (there(at(sub + steps)))
            return true;
        looked << sub.join(m_separator);
    }
    if (!name.contains(QLatin1Char('.')))
        return Fail(U("フォルダが有りません。"));
    return Fail(U("ファイルが有りません。"), medium + at(steps)
                                             + (looked.isEmpty() ? QString()
                                                                 : U("（宣言されたサブフォルダ ") + looked.join(U("、"))
                                                                       + U(" にも有りません）")));
}

// --- "x" -------------------------------------------------------------------------------------

TValidateExteriorXmlMatch::TValidateExteriorXmlMatch(const QString &text, TCheckRunContextPtr context)
    : TValidateStrategy(U("外部XML参照での一致検証"))
    , m_text(text)
    , m_context(std::move(context))
{
}

bool TValidateExteriorXmlMatch::Validate()
{
    TValidateStrategy::Validate();
    QStringList alternatives = SplitRuleText(m_text, QStringLiteral("|||"));
    if (alternatives.isEmpty())
        alternatives.append(QString());
    bool result = true;
    for (const QString &alternative : alternatives) {
        result = CheckAlternative(alternative);
        if (result)
            break;
    }
    m_result = result;
    return result;
}

std::shared_ptr<TXMLDocument> TValidateExteriorXmlMatch::referenceDocument(const QString &source, bool &exists)
{
    exists = false;
    QString file;
    const QStringList items = source.split(QLatin1Char('|'));
    if (source.contains(QLatin1String("#SYSCONFIG"))) {
        const QString folder = m_context ? m_context->GetConfigFolder() : QString();
        const QString name = items.value(1);
        if (!folder.isEmpty() && !name.isEmpty()) {
            file = ResolveStoredPath(folder, name);
            if (!file.isEmpty() && !IsPathInside(folder, file))
                file.clear();
        }
    } else if (m_context && m_context->VirtualMedia) {
        const int mediaNo = toMediumNumber(resolveItem(items.value(0), m_node));
        QStringList segments;
        for (qsizetype i = 1; i < items.size(); ++i)
            segments.append(resolveItem(items.at(i), m_node));
        file = MediaEntryFilePath(*m_context->VirtualMedia, segments.join(QLatin1Char('\\')), mediaNo,
                                  QStringLiteral("\\"), m_context->MediaIndex());
    }
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return nullptr;
    exists = true;
    auto cached = m_context->Documents.find(file);
    if (cached != m_context->Documents.end())
        return cached->second;
    auto doc = std::make_shared<TXMLDocument>();
    try {
        doc->LoadFromFile(file);
    } catch (const std::exception &) {
        doc.reset();
    }
    m_context->Documents[file] = doc; // a failed load is remembered as such
    return doc;
}

bool TValidateExteriorXmlMatch::CheckAlternative(const QString &alternative)
{
    TValidateStrategy::Validate();
    if (IsBlankValue(m_value))
        return true;
    const QStringList parts = alternative.split(QStringLiteral("||"));
    const QString source = parts.value(0);
    const QString xpathTemplate = parts.value(1);
    const QString filter = parts.value(2);
    const QString messageTemplate = parts.value(3);
    const QString notVerified = U("未検証");
    try {
        if (source.contains(QLatin1String("#DRAWFINF"))) {
            std::shared_ptr<TXMLDocument> doc;
            if (m_context) {
                auto found = m_context->Documents.find(QStringLiteral("#DRAWFINF"));
                if (found != m_context->Documents.end())
                    doc = found->second;
            }
            if (!doc || !doc->Active())
                return Fail(notVerified, U("検証情報をもつXMLファイルの読込が出来ませんでした。"));
            // The drawing type code, read in the order of the drawing standard the checked
            // document declares (or in the other order, the only one the name fits). A name of
            // neither shape has no type to look up: the format rule names it, rather than a type
            // made of the wrong characters.
            const TDrawingName name = ReadDrawingName(m_value, DrawingNameOrderOfDocument(m_node));
            if (!name.Read)
                return true;
            const QString code = name.Kind;
            const TDomNodeList nodes = doc->DocumentNode().SelectNodes(
                QStringLiteral("//lf[@enable='y' and @code=") + XPathLiteral(code) + QStringLiteral("]"));
            if (nodes.Length() > 0)
                return true;
            // A type the document declares itself ("#DRAWFINF||" XPath of the declared codes,
            // from the file name: 追加図面種類-略語 of its drawing) is one the standard allows.
            if (!xpathTemplate.trimmed().isEmpty()) {
                try {
                    for (const TDomNode &declared : m_node.SelectNodes(xpathTemplate.trimmed()).Nodes())
                        if (declared.Text().trimmed() == code)
                            return true;
                } catch (const std::exception &) {
                    // An XPath that selects nothing declares nothing.
                }
            }
            return Fail(U("この図面種類コードは、図面の設計・工事共通の対象工種の指定で選択されていません。"), code);
        }

        bool exists = false;
        const std::shared_ptr<TXMLDocument> doc = referenceDocument(source, exists);
        if (!exists)
            return Fail(notVerified, U("検証情報をもつXMLファイルが有りません。"));
        if (!doc || !doc->Active())
            return Fail(notVerified, U("検証情報をもつXMLファイルの読込が出来ませんでした。"));

        bool ok = true;
        const QString xpath = ExpandXPathTemplate(xpathTemplate, ok);
        const QString message = ExpandTemplate(messageTemplate);
        const qsizetype open = filter.indexOf(QLatin1Char('['));
        const qsizetype close = open < 0 ? -1 : filter.indexOf(QLatin1Char(']'), open + 1);
        if (open >= 0 && close > open && !filter.mid(open + 1, close - open - 1).contains(m_value))
            return true;
        if (!ok)
            return Fail(message);
        const TDomNodeList nodes = doc->DocumentNode().SelectNodes(xpath);
        if (filter.startsWith(QLatin1String("#b")) && nodes.Length() > 0)
            return true;
        for (const TDomNode &node : nodes.Nodes())
            if (node.Text() == m_value)
                return true;
        return Fail(message);
    } catch (const std::exception &e) {
        return Fail(QString::fromUtf8(e.what()));
    }
}

QString TValidateExteriorXmlMatch::expandExpression(const QString &expression) const
{
    if (expression.startsWith(QLatin1String("#copy"))) {
        const QString rest = expression.mid(5);
        const qsizetype bar = rest.indexOf(QLatin1Char('|'));
        qint64 start = StrToInt64Def(bar < 0 ? rest : rest.left(bar), 1);
        if (start < 1)
            start = 1;
        const QString lengthText = bar < 0 ? QStringLiteral("*") : rest.mid(bar + 1);
        const QStringList chars = SplitCharacters(m_value);
        if (lengthText == QLatin1String("*"))
            return chars.mid(start - 1).join(QString());
        const qint64 length = StrToInt64Def(lengthText, 0);
        return length <= 0 ? QString() : chars.mid(start - 1, length).join(QString());
    }
    if (expression == QLatin1String("#me"))
        return m_value;
    return SelectFirstNodeText(m_node, expression);
}

QString TValidateExteriorXmlMatch::ExpandTemplate(const QString &text) const
{
    QString result = text;
    qsizetype from = 0;
    while (true) {
        const qsizetype s = result.indexOf(QLatin1String("#s"), from);
        if (s < 0)
            break;
        const qsizetype e = result.indexOf(QLatin1String("#e"), s + 2);
        if (e < 0)
            break; // an unterminated expression stays as written
        const QString value = expandExpression(result.mid(s + 2, e - s - 2));
        if (!value.isEmpty()) {
            result.replace(s, e + 2 - s, value);
            from = s + value.size(); // an expanded value is never expanded again
        } else {
            const qsizetype start = s > 0 && result.at(s - 1) == QLatin1Char('/') ? s - 1 : s;
            result.remove(start, e + 2 - start);
            from = start;
        }
    }
    return result;
}

QString TValidateExteriorXmlMatch::ExpandXPathTemplate(const QString &text, bool &ok) const
{
    ok = true;
    QString out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // The end of a "#s" ... "#e" span starting at `s`; -1 when unterminated.
    auto spanEnd = [&text](qsizetype s) {
        const qsizetype e = text.indexOf(QLatin1String("#e"), s + 2);
        return e < 0 ? -1 : e + 2;
    };
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A quoted literal: its expansions become part of one XPath literal.
            qsizetype j = i + 1;
            while (j < n && text.at(j) != c) {
                if (text.mid(j, 2) == QLatin1String("#s")) {
                    const qsizetype end = spanEnd(j);
                    j = end < 0 ? n : end;
                } else {
                    ++j;
                }
            }
            out += XPathLiteral(ExpandTemplate(text.mid(i + 1, j - i - 1)));
            i = j + 1;
            continue;
        }
        if (text.mid(i, 2) == QLatin1String("#s")) {
            const qsizetype end = spanEnd(i);
            if (end < 0) {
                out += text.mid(i);
                break;
            }
            const QString value = expandExpression(text.mid(i + 2, end - i - 4));
            if (value.isEmpty()) {
                if (out.endsWith(QLatin1Char('/')))
                    out.chop(1);
            } else if (isXmlName(value)) {
                out += value;
            } else {
                ok = false;
            }
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// --- "r" -------------------------------------------------------------------------------------

TValidateCheckLfMatch::TValidateCheckLfMatch(const QString &text, const TDomNode &ruleElement,
                                             TCheckRunContextPtr context)
    : TValidateStrategy(U("関連検証"))
    , m_context(std::move(context))
{
    const QStringList parts = text.split(QStringLiteral("||"));
    m_id = parts.value(0);
    m_codeExpression = parts.value(1);
    m_valueExpression = parts.value(2);
    m_separator = parts.value(3);
    m_depth = static_cast<int>(std::clamp<qint64>(StrToInt64Def(parts.value(4), 0), 0, 0x7fffffff));
    m_failMessage = parts.value(5);
    if (!ruleElement.IsNull()) {
        const TDomNode document = ruleElement.OwnerDocument();
        const TDomNodeList lists = document.SelectNodes(QStringLiteral("//checkschema/checklf[@id=")
                                                        + XPathLiteral(m_id) + QStringLiteral("]"));
        if (lists.Length() > 0)
            m_codeList = lists.Item(lists.Length() - 1);
    }
}

QString TValidateCheckLfMatch::ComposeText(const QString &expression) const
{
    QString text;
    bool first = true;
    for (const QString &item : SplitRuleText(expression, QStringLiteral("|"))) {
        QString part;
        bool fromXc = false;
        if (item == QLatin1String("#my")) {
            part = m_value;
        } else if (item == QLatin1String("non")) {
            part = QStringLiteral("non");
        } else if (item.contains(QLatin1String("#xc"))) {
            fromXc = true;
            part = SelectFirstNodeText(m_node, item.mid(3));
        } else if (item.contains(QLatin1String("#x"))) {
            part = SelectFirstNodeText(m_node, item.mid(2));
        } else {
            part = item;
        }
        if (part.isEmpty())
            part = QStringLiteral("non");
        if (first) {
            text = part;
            first = false;
            continue;
        }
        if ((fromXc && part == QLatin1String("non")) || (m_context && m_context->IsTimeStamp(part)))
            continue;
        text += m_separator + part;
    }
    return text;
}

bool TValidateCheckLfMatch::MatchLfPattern(const QString &segment, const QString &pattern,
                                           QMap<QString, QString> &variables)
{
    const QStringList text = SplitCharacters(segment);
    const QStringList pat = SplitCharacters(pattern);
    qsizetype pos = 0;
    qsizetype pi = 0;
    while (pi < pat.size()) {
        if (pat.at(pi) != QLatin1String("*")) {
            if (text.value(pos) != pat.at(pi))
                return false;
            ++pos;
            ++pi;
            continue;
        }
        qsizetype open = pi;
        while (open < pat.size() && pat.at(open) != QLatin1String("["))
            ++open;
        qsizetype close = open;
        while (close < pat.size() && pat.at(close) != QLatin1String("]"))
            ++close;
        if (open >= pat.size() || close >= pat.size())
            return false;
        const QString name = pat.mid(pi, open - pi).join(QString());
        const int width = std::max<int>(1, static_cast<int>(name.count(QLatin1Char('*'))));
        const QStringList alternatives = pat.mid(open + 1, close - open - 1).join(QString()).split(QLatin1Char('|'));
        const QString element = text.mid(pos, width).join(QString());

        bool accepted = false;
        qsizetype consumed = width;
        const bool named = CharacterCount(name) > 1;
        if (named && !TrimBlanks(variables.value(name)).isEmpty()) {
            accepted = element == variables.value(name);
        } else {
            if (named)
                variables.insert(name, element);
            for (const QString &alternative : alternatives) {
                const QStringList ac = SplitCharacters(alternative);
                if (alternative == QLatin1String("n")) {
                    accepted = IsDigitChar(element);
                } else if (ac.size() >= 3 && ac.at(1) == QLatin1String("-")) {
                    if (!element.isEmpty()) {
                        const quint16 code = GetCharCode(element);
                        accepted = code >= GetCharCode(ac.at(0)) && code <= GetCharCode(ac.at(2));
                    }
                } else if (ac.size() == 1) {
                    accepted = element == alternative;
                } else if (ac.size() > 1) {
                    if (alternative.startsWith(QLatin1Char('*')) || text.mid(pos, ac.size()).join(QString()) == alternative) {
                        accepted = true;
                        consumed = ac.size();
                    }
                }
                if (accepted)
                    break;
            }
        }
        if (!accepted)
            return false;
        pos += consumed;
        pi = close + 1;
    }
    return pos >= text.size();
}

bool TValidateCheckLfMatch::WalkCodes(const QString &codeText, const QString &valueText, QString &path) const
{
    path.clear();
    const QStringList codes = SplitRuleText(codeText, m_separator);
    const QStringList values = SplitRuleText(valueText, m_separator);
    TDomNode node = firstElementChild(m_codeList);
    if (node.IsNull())
        return true;
    QMap<QString, QString> variables;
    qsizetype i = 0;
    bool result = false;
    while (!node.IsNull() && i < codes.size()) {
        const QMap<QString, QString> before = variables;
        bool ok = MatchLfPattern(codes.at(i), node.GetAttribute(QStringLiteral("code")), variables);
        if (ok) {
            if (i >= values.size())
                throw TQError(U("値の区切りが足りません。") + valueText);
            if (values.at(i) != QLatin1String("non"))
                ok = MatchLfPattern(values.at(i), node.GetAttribute(QStringLiteral("value")), variables);
        }
        result = ok;
        if (ok) {
            path += QLatin1Char('/') + codes.at(i);
            ++i;
            if (m_depth > 0 && i >= m_depth)
                break;
            node = firstElementChild(node);
        } else {
            // What a failed branch bound does not constrain its siblings.
            variables = before;
            node = nextElementSibling(node);
        }
    }
    return result;
}

bool TValidateCheckLfMatch::Validate()
{
    TValidateStrategy::Validate();
    if (IsBlankValue(m_value))
        return true;
    if (m_codeList.IsNull())
        throw TQError(U("コードリストがありません。") + m_id);
    const QString codeText = ComposeText(m_codeExpression);
    const QString valueText = ComposeText(m_valueExpression);
    QString path;
    if (WalkCodes(codeText, valueText, path))
        return true;
    return Fail(m_failMessage, path);
}
