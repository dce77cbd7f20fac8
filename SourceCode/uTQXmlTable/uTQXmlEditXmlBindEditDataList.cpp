#include "uTQXmlEditXmlBindEditDataList.h"

namespace {

const QString kDataList = QStringLiteral("DataList");
const QString kLst = QStringLiteral("lst");

TDomNode insertChild(const TDomNode &parent, const QString &name, int index)
{
    const QList<TDomNode> existing = parent.ChildElements(name);
    TDomNode element = TDomNode(parent).AddElement(name);
    if (index >= 0 && index < existing.size())
        element = TDomNode(parent).InsertBefore(element, existing.at(index));
    return element;
}

} // namespace

int TXMLDataListType::GetCount() const { return static_cast<int>(m_node.ChildElements(kLst).size()); }

TXMLLstTypePtr TXMLDataListType::GetItem(int index) const
{
    const QList<TDomNode> items = m_node.ChildElements(kLst);
    if (index < 0 || index >= items.size())
        return nullptr;
    return std::make_shared<TXMLLstType>(items.at(index));
}

TXMLLstTypePtr TXMLDataListType::Add() { return Insert(-1); }

TXMLLstTypePtr TXMLDataListType::Insert(int index)
{
    return std::make_shared<TXMLLstType>(insertChild(m_node, kLst, index));
}

int TXMLBindDataType::GetCount() const { return static_cast<int>(m_node.ChildElements(kDataList).size()); }

TXMLDataListTypePtr TXMLBindDataType::GetItem(int index) const
{
    const QList<TDomNode> items = m_node.ChildElements(kDataList);
    if (index < 0 || index >= items.size())
        return nullptr;
    return std::make_shared<TXMLDataListType>(items.at(index));
}

TXMLDataListTypePtr TXMLBindDataType::Add() { return Insert(-1); }

TXMLDataListTypePtr TXMLBindDataType::Insert(int index)
{
    return std::make_shared<TXMLDataListType>(insertChild(m_node, kDataList, index));
}

TXMLBindDataTypePtr LoadBindData(const QString &fileName)
{
    try {
        TXMLDocument doc;
        doc.LoadFromFile(fileName);
        const TDomNode root = doc.DocumentElement();
        if (root.IsNull() || root.NodeName() != QStringLiteral("BindData"))
            return nullptr;
        // The node keeps the document's tree alive after `doc` goes.
        return std::make_shared<TXMLBindDataType>(root);
    } catch (...) {
        return nullptr;
    }
}
