// Data binding of the table editor's definition list CFTABLST.XML: per facility type ("DataList")
// the table definitions ("lst") shown as tabs. Thin typed wrappers over the DOM elements.
#pragma once

#include "uTQXml.h"

#include <QString>
#include <memory>

class TXMLLstType;
class TXMLDataListType;
class TXMLBindDataType;
using TXMLLstTypePtr = std::shared_ptr<TXMLLstType>;
using TXMLDataListTypePtr = std::shared_ptr<TXMLDataListType>;
using TXMLBindDataTypePtr = std::shared_ptr<TXMLBindDataType>;

// One "lst" element: a table definition shown on one tab.
class TXMLLstType {
public:
    explicit TXMLLstType(const TDomNode &node) : m_node(node) {}
    QString GetName() const { return m_node.GetAttribute(QStringLiteral("name")); }
    void SetName(const QString &value) { m_node.SetAttribute(QStringLiteral("name"), value); }
    QString GetConfigfile() const { return m_node.GetAttribute(QStringLiteral("configfile")); }
    void SetConfigfile(const QString &value) { m_node.SetAttribute(QStringLiteral("configfile"), value); }
    QString GetOp() const { return m_node.GetAttribute(QStringLiteral("op")); }
    void SetOp(const QString &value) { m_node.SetAttribute(QStringLiteral("op"), value); }
    QString GetComment() const { return m_node.GetAttribute(QStringLiteral("comment")); }
    void SetComment(const QString &value) { m_node.SetAttribute(QStringLiteral("comment"), value); }
    TDomNode Node() const { return m_node; }

private:
    TDomNode m_node;
};

// One "DataList" element: the "lst" entries of one facility type, in document order.
class TXMLDataListType {
public:
    explicit TXMLDataListType(const TDomNode &node) : m_node(node) {}
    QString GetName() const { return m_node.GetAttribute(QStringLiteral("name")); }
    void SetName(const QString &value) { m_node.SetAttribute(QStringLiteral("name"), value); }
    QString GetView() const { return m_node.GetAttribute(QStringLiteral("view")); }
    void SetView(const QString &value) { m_node.SetAttribute(QStringLiteral("view"), value); }
    int GetCount() const;
    // The lst at that index; null outside 0 .. count - 1.
    TXMLLstTypePtr GetItem(int index) const;
    // A new lst appended at the end / inserted before the index (appended when out of range).
    TXMLLstTypePtr Add();
    TXMLLstTypePtr Insert(int index);
    TDomNode Node() const { return m_node; }

private:
    TDomNode m_node;
};

// The "BindData" root: the DataList elements in document order.
class TXMLBindDataType {
public:
    explicit TXMLBindDataType(const TDomNode &node) : m_node(node) {}
    int GetCount() const;
    TXMLDataListTypePtr GetItem(int index) const;
    TXMLDataListTypePtr Add();
    TXMLDataListTypePtr Insert(int index);
    TDomNode Node() const { return m_node; }

private:
    TDomNode m_node;
};

// Loads the file and returns its "BindData" root; null when the file cannot be loaded or its
// root element is not "BindData". Never raises.
TXMLBindDataTypePtr LoadBindData(const QString &fileName);
