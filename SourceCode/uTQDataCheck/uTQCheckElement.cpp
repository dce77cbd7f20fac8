// Check entries from a rule file, the rule factory and the walk over the checked document.
#include "uTQCheckElement.h"

#include <charconv>
#include <cstdint>

#include "uTQError.h"
#include "uTQValidateDataFormat.h"
#include "uTQValidateReference.h"

namespace {

// The element an attribute belongs to; for any other node its parent.
TDomNode owningElement(const TDomNode &node)
{
    // A null node has no owner, so the result is a null node as well.
    if (node.IsNull())
        return {};
    // An attribute's owner comes from its raw libxml2 parent pointer, which holds the element the
    // attribute is set on; every other node uses ParentNode.
    if (node.NodeType() == TDomNodeType::Attribute) {
        xmlNodePtr parent = node.Raw()->parent;
        return parent ? TDomNode(node.Core(), parent) : TDomNode();
    }
    return node.ParentNode();
}

// A mark kept in the element's application pointer: bit 0 o and t set, bit 1 o is "y", bit 2 t
// is "a", bit 3 chkid set, the bits above the counter.
constexpr uintptr_t kMarked = 1;
constexpr uintptr_t kFound = 2;
constexpr uintptr_t kAttributeEntry = 4;
constexpr uintptr_t kHasId = 8;
// The counter sits above the four flag bits. For example, counter 3 on a marked, found element
// entry gives (3 << 4) | 8 | 2 | 1 = 59.
constexpr unsigned kIdShift = 4;

// The mark lives in the element's libxml2 _private pointer, and zero means the element carries no
// mark.
uintptr_t markOf(xmlNodePtr element)
{
    return reinterpret_cast<uintptr_t>(element->_private);
}

void setMark(xmlNodePtr element, uintptr_t mark)
{
    element->_private = reinterpret_cast<void *>(mark);
}

// Only attributes without a namespace prefix count, and their names are compared as raw UTF-8
// bytes.
bool hasPlainAttribute(xmlNodePtr element, const char *name)
{
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (!(a->ns && a->ns->prefix) && xmlStrEqual(a->name, reinterpret_cast<const xmlChar *>(name)))
            return true;
    return false;
}

// Writes an element's mark out as attributes. With `appended`, every attribute the element did not
// have before is collected there, and the mark is kept so it can be written again. Without it, the
// mark is cleared once written.
void applyMark(const TXmlDocCorePtr &core, xmlNodePtr element, std::vector<xmlAttrPtr> *appended)
{
    const uintptr_t mark = markOf(element);
    // Unmarked elements get no attributes.
    if (!mark)
        return;
    TDomNode node(core, element);
    auto set = [&](const char *name, const char *value, qsizetype length) {
        const bool isNew = appended && !hasPlainAttribute(element, name);
        // An attribute appended only for the writing goes right after it.
        node.SetAttributeUtf8(name, value, length, false, isNew);
        if (isNew) {
            // The list's last attribute is taken as the one just added.
            xmlAttrPtr last = element->properties;
            while (last && last->next)
                last = last->next;
            appended->push_back(last);
        }
    };
    // For example, mark 59 writes o="y", t="e" and chkid="3".
    if (mark & kMarked) {
        set("o", mark & kFound ? "y" : "n", 1);
        set("t", mark & kAttributeEntry ? "a" : "e", 1);
    }
    if (mark & kHasId) {
        // 24 bytes hold any 64-bit unsigned number. to_chars writes no terminator, so the length
        // goes with the text.
        char number[24];
        const auto written = std::to_chars(number, number + sizeof number, mark >> kIdShift);
        set("chkid", number, written.ptr - number);
    }
    if (!appended)
        setMark(element, 0);
}

} // namespace

// Only the three flag bits are replaced; the counter and kHasId stay. A second call on the same
// element overrides the first call's found and attribute flags. Nodes that are not elements are
// ignored.
void MarkCheckedElement(xmlNodePtr element, bool found, bool attributeEntry)
{
    if (!element || element->type != XML_ELEMENT_NODE)
        return;
    const uintptr_t id = markOf(element) & ~uintptr_t(kMarked | kFound | kAttributeEntry);
    setMark(element, id | kMarked | (found ? kFound : 0) | (attributeEntry ? kAttributeEntry : 0));
}

// The three flags are kept and the counter is replaced. Negative counters and nodes that are not
// elements leave the mark as it is.
void MarkCheckedId(xmlNodePtr element, int counter)
{
    if (!element || element->type != XML_ELEMENT_NODE || counter < 0)
        return;
    const uintptr_t flags = markOf(element) & (kMarked | kFound | kAttributeEntry);
    setMark(element, flags | kHasId | (uintptr_t(counter) << kIdShift));
}

// With `subtree` false only `top` is written; otherwise every element under `top`, `top` included,
// is written in document order.
void ApplyCheckMarks(const TXmlDocCorePtr &core, xmlNodePtr top, bool subtree, std::vector<xmlAttrPtr> *appended)
{
    if (!top || top->type != XML_ELEMENT_NODE)
        return;
    if (!subtree) {
        applyMark(core, top, appended);
        return;
    }
    for (xmlNodePtr node = top; node; node = NextInSubtree(node, top, node->type == XML_ELEMENT_NODE))
        if (node->type == XML_ELEMENT_NODE)
            applyMark(core, node, appended);
}

// For example, attribute id on element b under root a gives "/a/b/id", with no "@" before the
// attribute. A prefixed name keeps its prefix, as in "/x:a". A text or document node stops the
// climb at once and gives "/".
QString NodePath(const TDomNode &node)
{
    // The elements (and the attribute) from the node up, joined as UTF-8 and converted once.
    std::vector<xmlNodePtr> chain;
    for (xmlNodePtr n = node.Raw(); n && (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE); n = n->parent)
        chain.push_back(n);
    if (chain.empty())
        return QStringLiteral("/");
    QByteArray path;
    for (auto n = chain.rbegin(); n != chain.rend(); ++n) {
        path += '/';
        if ((*n)->ns && (*n)->ns->prefix) {
            path += reinterpret_cast<const char *>((*n)->ns->prefix);
            path += ':';
        }
        path += reinterpret_cast<const char *>((*n)->name);
    }
    return QString::fromUtf8(path);
}

// --- Rule collection -------------------------------------------------------------------------

void TValidateStrategyCollection::Add(const QString &letter, IValidateStrategyPtr rule)
{
    // Null rules are dropped. The rest keep the order they were added in, each with its letter.
    if (rule)
        m_rules.emplace_back(letter, std::move(rule));
}

// --- Factory ---------------------------------------------------------------------------------

TValidateStrategyFactory::TValidateStrategyFactory(TCheckElement &entry, TCheckRunContextPtr context)
    : m_entry(entry)
    , m_context(std::move(context))
{
}

// Returns false only for a node that is not an element, or when reading its attributes raises. A
// single rule that fails to build is dropped and the result stays true.
bool TValidateStrategyFactory::CreateStrategies(const TDomNode &element)
{
    if (element.IsNull() || element.NodeType() != TDomNodeType::Element)
        return false;
    TValidateStrategyCollection &rules = m_entry.Rules();
    // A rule whose creation fails is left out; the following letters are still read.
    auto add = [&rules](const char *letter, const std::function<IValidateStrategyPtr()> &make) {
        try {
            rules.Add(QString::fromLatin1(letter), make());
        } catch (const std::exception &) {
        }
    };
    // For example, "12" gives 12, while "0", "-3" and text that is not a number give 0 (no rule).
    // "9999999999" is capped at 2147483647.
    auto positive = [](const QString &text) -> int {
        const qint64 v = StrToInt64Def(text, 0);
        return v > 0 ? static_cast<int>(std::min<qint64>(v, 0x7fffffff)) : 0;
    };
    try {
        const QString i = element.GetAttribute(QStringLiteral("i"));
        const QString t = element.GetAttribute(QStringLiteral("t"));
        const QString l = element.GetAttribute(QStringLiteral("l"));
        const QString c = element.GetAttribute(QStringLiteral("c"));
        const QString v = element.GetAttribute(QStringLiteral("v"));
        const QString f = element.GetAttribute(QStringLiteral("f"));
        const QString p = element.GetAttribute(QStringLiteral("p"));
        const QString j = element.GetAttribute(QStringLiteral("j"));
        const QString b = element.GetAttribute(QStringLiteral("b"));
        const QString x = element.GetAttribute(QStringLiteral("x"));
        const QString r = element.GetAttribute(QStringLiteral("r"));
        // The lambdas run at once inside `add`, so they may capture the attribute texts by
        // reference; the context is copied into each rule.
        const TCheckRunContextPtr context = m_context;

        if (!i.isEmpty())
            add("i", [] { return std::make_shared<TValidateDataIndispensableness>(); });
        // Only t values 1 to 5 make a type rule, shifted down to TCharClass 0 to 4; for example,
        // t="3" gives class 2.
        const qint64 type = StrToInt64Def(t, 0);
        if (type >= 1 && type <= 5)
            add("t", [type] { return std::make_shared<TValidateStrType>(static_cast<TCharClass>(type - 1)); });
        // The length rule is told to use its width mode only when t is 5.
        const bool widthMode = type == 5;
        if (const int maximum = positive(l))
            add("l", [maximum, widthMode] { return std::make_shared<TValidateStrLength>(maximum, widthMode); });
        if (const int length = positive(c))
            add("c", [length] { return std::make_shared<TValidateStrConstantLength>(length); });
        if (!v.isEmpty())
            add("v", [&v, context] { return std::make_shared<TValidateDataValue>(v, context); });
        if (!f.isEmpty())
            add("f", [&f, context] { return std::make_shared<TValidateDataFormat>(f, context); });
        // The uniqueness rule takes the entry's variable rather than the run context.
        if (!p.isEmpty()) {
            const TVariablePtr variable = m_entry.Variable();
            add("p", [&p, variable] { return std::make_shared<TValidateUniqueness>(p, variable); });
        }
        if (!j.isEmpty())
            add("j", [&j, context] { return std::make_shared<TValidateSubModo>(j, context); });
        if (!b.isEmpty())
            add("b", [&b, context] { return std::make_shared<TValidateBeginDirectory>(b, context); });
        if (!x.isEmpty())
            add("x", [&x, context] { return std::make_shared<TValidateExteriorXmlMatch>(x, context); });
        if (!r.isEmpty())
            add("r", [&r, &element, context] { return std::make_shared<TValidateCheckLfMatch>(r, element, context); });
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// --- Entries ---------------------------------------------------------------------------------

TCheckElement::TCheckElement(const QString &name, TKind kind, TVariablePtr variable, TCheckRunContextPtr context)
    : m_name(name)
    , m_nameUtf8(name.toUtf8())
    , m_isRoot(name == QLatin1String("/"))
    , m_kind(kind)
    , m_variable(std::move(variable))
    , m_context(std::move(context))
{
    // A plain name is non-empty, valid as an unprefixed QName, and has no colon or NUL byte. Only
    // plain names use the raw byte comparisons below; any other name falls back to comparing DOM
    // node names.
    m_plainName = !m_nameUtf8.isEmpty() && !m_nameUtf8.contains(':') && !m_nameUtf8.contains('\0')
                  && xmlValidateQName(reinterpret_cast<const xmlChar *>(m_nameUtf8.constData()), 0) == 0;
}

// A prefixed node never matches a plain name. The fallback builds a TDomNode without a core just
// to read the node's name.
bool TCheckElement::hasEntryName(xmlNodePtr node) const
{
    if (m_plainName && node && (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE)) {
        if (node->ns && node->ns->prefix)
            return false;
        return xmlStrEqual(node->name, reinterpret_cast<const xmlChar *>(m_nameUtf8.constData()));
    }
    return TDomNode(nullptr, node).NodeName() == m_name;
}

// Returns the first unprefixed attribute with the entry's name, or null when there is none.
xmlAttrPtr TCheckElement::findEntryAttribute(xmlNodePtr element) const
{
    if (!m_plainName) {
        const TDomNode owner(nullptr, element);
        return reinterpret_cast<xmlAttrPtr>(owner.GetAttributeNode(m_name).Raw());
    }
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (!(a->ns && a->ns->prefix) && xmlStrEqual(a->name, reinterpret_cast<const xmlChar *>(m_nameUtf8.constData())))
            return a;
    return nullptr;
}

// Walks `first` and its following siblings. A "checkschema" element is stepped into, so the walk
// goes on among its children and does not return to its later siblings. Each "e" or "a" element,
// in any letter case, becomes a child entry, while other elements are skipped with their subtrees.
// The result is false if any entry in the subtree failed to read its rules, but building goes on.
bool TCheckElement::BuildFromSchema(const TDomNode &first)
{
    bool ok = true;
    TDomNode node = first;
    while (!node.IsNull()) {
        if (node.NodeType() == TDomNodeType::Element) {
            const QString name = node.NodeName();
            if (name == QLatin1String("checkschema")) {
                node = node.FirstChild();
                continue;
            }
            const bool element = name.compare(QLatin1String("e"), Qt::CaseInsensitive) == 0;
            const bool attribute = name.compare(QLatin1String("a"), Qt::CaseInsensitive) == 0;
            if (element || attribute) {
                auto entry = std::make_unique<TCheckElement>(node.GetAttribute(QStringLiteral("n")),
                                                             element ? ElementEntry : AttributeEntry, m_variable,
                                                             m_context);
                // Children share the parent's callbacks and error numbering.
                entry->OnNode = OnNode;
                entry->OnError = OnError;
                entry->NextErrorNumber = NextErrorNumber;
                TValidateStrategyFactory factory(*entry, m_context);
                if (!factory.CreateStrategies(node))
                    ok = false;
                // The entry judges file names apart from folders when any of its "b" rules
                // declares subfolders.
                for (int k = 0; k < entry->m_rules.Count(); ++k)
                    if (const auto b = std::dynamic_pointer_cast<TValidateBeginDirectory>(entry->m_rules.Item(k)))
                        entry->m_fileNameRules = entry->m_fileNameRules || b->SubfoldersDeclared();
                // The reference is taken before the unique_ptr is moved away; the object itself
                // stays at the same address.
                TCheckElement &added = *entry;
                m_children.push_back(std::move(entry));
                if (node.HasChildNodes() && !added.BuildFromSchema(node.FirstChild()))
                    ok = false;
            }
        }
        node = node.NextSibling();
    }
    return ok;
}

// Each call takes the next counter, including calls for entries that are missing. A missing entry
// under an element gets a new element holding the timestamp, marked as not found, even when it is
// an attribute entry. Its value then counts as empty, so its rules judge an empty value.
void TCheckElement::Check(TDomNode node, const TDomNode &parent)
{
    const int counter = ++m_context->NodeCounter;
    try {
        if (node.IsNull()) {
            if (parent.IsNull() || parent.NodeType() != TDomNodeType::Element)
                return;
            TDomNode owner = parent;
            if (m_plainName) {
                const QByteArray &stamp = m_context->TimeStampUtf8();
                node = owner.AddElementUtf8(m_nameUtf8.constData(), stamp.constData(), stamp.size(), true);
            } else {
                node = owner.AddElement(m_name);
                node.SetText(m_context->TimeStamp);
            }
            MarkCheckedElement(node.Raw(), false, m_kind == AttributeEntry);
        } else if (node.NodeType() == TDomNodeType::Element) {
            MarkCheckedElement(node.Raw(), true, false);
        }

        if (hasEntryName(node.Raw())) {
            if (OnNode)
                OnNode(*this, node);
            QString value;
            if (m_kind == AttributeEntry) {
                value = node.NodeValue();
            } else {
                // An element has a value only when its first child is text or CDATA; for example,
                // <a><b/>x</a> gives an empty value.
                const xmlNodePtr first = node.Raw()->type == XML_ELEMENT_NODE ? node.Raw()->children : nullptr;
                if (first && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE))
                    value = node.Text();
            }
            if (m_context->IsTimeStamp(value))
                value.clear();
            // Errors of an attribute entry point at the element that owns the attribute.
            const TDomNode errorNode = m_kind == AttributeEntry ? owningElement(node) : node;
            // Reset restarts the iteration over the rules. `k` follows the rule about to be read,
            // so its letter can be checked before NextRef advances.
            m_rules.Reset();
            // Beside files in declared subfolders, the length, format and type rules judge the
            // file name of a value written with its folder; the file rule judges the folder.
            const QString fileName = m_fileNameRules ? FileNamePart(value) : value;
            int k = 0;
            while (m_rules.HasNext()) {
                // Rules lettered c, f or x get only the file-name part when file names are judged
                // apart from folders; every other rule gets the whole value.
                const bool nameOnly = m_fileNameRules && QStringLiteral("cfx").contains(m_rules.Letter(k));
                ++k;
                const IValidateStrategyPtr &rule = m_rules.NextRef();
                rule->SetValue(nameOnly ? fileName : value);
                rule->SetNode(node);
                rule->SetIndex(counter);
                if (rule->Validate())
                    continue;
                TCheckErrorRecord error;
                error.Node = errorNode;
                error.Index = counter;
                // Without a numbering callback, every error number is 0.
                error.ErrorNo = NextErrorNumber ? NextErrorNumber() : 0;
                error.Name = m_name;
                error.Value = value;
                error.CheckName = rule->GetCheckName();
                error.Message = rule->GetMessage();
                error.Factor = rule->GetFactor();
                error.Repair = rule->GetRepair();
                if (OnError)
                    OnError(*this, error);
            }
        }

        // The counter is stored after the rules ran, placeholder elements included, and before the
        // children are checked.
        if (node.NodeType() == TDomNodeType::Element)
            MarkCheckedId(node.Raw(), counter);
        checkChildren(node);
    } catch (const std::exception &) {
        // The rest of this node is skipped; the caller goes on with its next node.
    }
}

// Handles the child entries in schema order. An element entry checks every matching element child,
// so three <b> children mean three Checks. An attribute entry checks only the first match. An
// entry with no match is checked once with a null node, which adds its placeholder.
void TCheckElement::checkChildren(const TDomNode &node)
{
    const xmlNodePtr raw = node.Raw();
    const TXmlDocCorePtr &core = node.Core();
    for (const std::unique_ptr<TCheckElement> &child : m_children) {
        bool found = false;
        if (child->Kind() == ElementEntry) {
            // The element children as they are before the entry's checks add to the tree.
            m_candidates.clear();
            // For the "/" entry the only candidate is the node itself. A candidate that is not an
            // element is skipped.
            if (m_isRoot) {
                m_candidates.push_back(raw);
            } else if (raw && (raw->type == XML_ELEMENT_NODE || raw->type == XML_DOCUMENT_NODE
                               || raw->type == XML_DOCUMENT_FRAG_NODE || raw->type == XML_ENTITY_REF_NODE)) {
                // The list is taken before any child check runs, so placeholders added meanwhile
                // are not matched again; the member vector is reused between entries.
                for (xmlNodePtr c = raw->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE)
                        m_candidates.push_back(c);
            }
            for (size_t k = 0; k < m_candidates.size(); ++k) {
                const xmlNodePtr candidate = m_candidates[k];
                if (!candidate || candidate->type != XML_ELEMENT_NODE || !child->hasEntryName(candidate))
                    continue;
                found = true;
                child->Check(TDomNode(core, candidate), node);
            }
        } else if (raw && raw->type == XML_ELEMENT_NODE) {
            if (const xmlAttrPtr attribute = child->findEntryAttribute(raw)) {
                found = true;
                child->Check(TDomNode(core, reinterpret_cast<xmlNodePtr>(attribute)), node);
            }
        }
        if (!found)
            child->Check(TDomNode(), node);
    }
}
