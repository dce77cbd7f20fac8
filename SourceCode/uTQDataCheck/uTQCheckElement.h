// The tree of check entries built from a rule file and the walk that checks a document with it:
// one entry per "e" (element) or "a" (attribute) of the rule file, each with its chain of rules.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "uTQValidateStrategy.h"
#include "uTQXml.h"

class TCheckElement;

// The rules of one entry in running order, with the letter each came from.
class TValidateStrategyCollection {
public:
    void Add(const QString &letter, IValidateStrategyPtr rule);
    int Count() const { return static_cast<int>(m_rules.size()); }
    QString Letter(int index) const { return m_rules.at(static_cast<size_t>(index)).first; }
    IValidateStrategyPtr Item(int index) const { return m_rules.at(static_cast<size_t>(index)).second; }
    // Iteration: Reset (before the first), HasNext, Next.
    void Reset() { m_cursor = 0; }
    bool HasNext() const { return m_cursor < m_rules.size(); }
    IValidateStrategyPtr Next() { return m_rules.at(m_cursor++).second; }
    // Next without a copy of the pointer (valid while the collection is unchanged).
    const IValidateStrategyPtr &NextRef() { return m_rules[m_cursor++].second; }

private:
    std::vector<std::pair<QString, IValidateStrategyPtr>> m_rules;
    size_t m_cursor = 0;
};

// One failed rule as the walk reports it.
struct TCheckErrorRecord {
    TDomNode Node;   // the element the error belongs to (for an attribute: its element)
    int Index = 0;   // node number
    int ErrorNo = 0; // error number
    QString Name;    // entry name
    QString Value;
    QString CheckName;
    QString Message;
    QString Factor;
    QString Repair;
};

// Turns the letter attributes of one "e" or "a" element of a rule file into rules of an entry.
class TValidateStrategyFactory {
public:
    TValidateStrategyFactory(TCheckElement &entry, TCheckRunContextPtr context);
    // Adds the rules of the element's letters in their fixed order; a rule whose creation fails
    // is left out. False when an attribute cannot be read.
    bool CreateStrategies(const TDomNode &element);

private:
    TCheckElement &m_entry;
    TCheckRunContextPtr m_context;
};

// One check entry: an element or attribute name with its rules and child entries.
class TCheckElement {
public:
    enum TKind { ElementEntry = 0, AttributeEntry = 1 };
    // Raised once per checked node whose name is the entry's.
    using TNodeEvent = std::function<void(TCheckElement &entry, const TDomNode &node)>;
    // Raised once per failed rule.
    using TErrorEvent = std::function<void(TCheckElement &entry, const TCheckErrorRecord &error)>;
    // Gives the next error number.
    using TErrorNumberer = std::function<int()>;

    TCheckElement(const QString &name, TKind kind, TVariablePtr variable, TCheckRunContextPtr context);

    QString Name() const { return m_name; }
    TKind Kind() const { return m_kind; }
    TValidateStrategyCollection &Rules() { return m_rules; }
    const std::vector<std::unique_ptr<TCheckElement>> &Children() const { return m_children; }
    TVariablePtr Variable() const { return m_variable; }

    // The document node the root entry starts from.
    TDomNode StartNode;
    TNodeEvent OnNode;
    TErrorEvent OnError;
    TErrorNumberer NextErrorNumber;

    // Builds child entries from `first` and its following siblings ("checkschema" is entered;
    // "e" and "a", matched without regard to letter case, become entries; others are skipped).
    // False when a rule element could not be read completely (the entries are still built).
    bool BuildFromSchema(const TDomNode &first);
    // Checks `node` (empty: the item is missing and is created below `parent`) and, through the
    // child entries, everything below it. A failure inside ends this node's walk only.
    void Check(TDomNode node, const TDomNode &parent);

private:
    void checkChildren(const TDomNode &node);
    // True when the element or attribute `node` carries the entry's name.
    bool hasEntryName(xmlNodePtr node) const;
    // The attribute of `element` named as the entry; nullptr when it has none.
    xmlAttrPtr findEntryAttribute(xmlNodePtr element) const;

    QString m_name;
    QByteArray m_nameUtf8;
    // The name is a valid XML name without a prefix: compared and created as UTF-8 directly.
    bool m_plainName = false;
    bool m_isRoot = false;
    // The element children one child entry is checked against (reused from entry to entry).
    std::vector<xmlNodePtr> m_candidates;
    TKind m_kind;
    TVariablePtr m_variable;
    TCheckRunContextPtr m_context;
    TValidateStrategyCollection m_rules;
    bool m_fileNameRules = false; // a file rule knows of declared subfolders (FileNamePart)
    std::vector<std::unique_ptr<TCheckElement>> m_children;
};

// The walk's marks on a checked element (o: found "y" or created "n", t: element "e" or attribute
// entry "a", chkid: the walk's counter) are kept on the node itself and become attributes only when
// the document is written or handed out: three attribute nodes on every element would be most of
// the memory of a large check. Marking again replaces the earlier mark, as setting the attribute
// again would.
void MarkCheckedElement(xmlNodePtr element, bool found, bool attributeEntry);
void MarkCheckedId(xmlNodePtr element, int counter);
// Sets the kept marks of `top` (and of its descendants when `subtree`) as the attributes o, t and
// chkid, in that order, each replacing an unprefixed attribute of that name in place or appended.
// With `appended`, the attributes that were new are listed there and the marks are kept (so the
// caller can remove them again); without, the marks are forgotten.
void ApplyCheckMarks(const TXmlDocCorePtr &core, xmlNodePtr top, bool subtree, std::vector<xmlAttrPtr> *appended);

// The path written as "xpath" of an error: "/" and the names of the node's element and attribute
// ancestors and the node itself, outermost first.
QString NodePath(const TDomNode &node);
