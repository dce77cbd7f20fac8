#include "uTQXmlEditNodes.h"

#include "uTQError.h"

TDomNodeList SelectNodesOn(const TDomNode &context, const QString &xpath)
{
    if (context.IsNull() || xpath.isEmpty())
        return TDomNodeList();
    try {
        return context.SelectNodes(xpath);
    } catch (...) {
        return TDomNodeList();
    }
}

TDomNode SelectNth(const TDomNode &context, const QString &xpath, int index)
{
    const TDomNodeList list = SelectNodesOn(context, xpath);
    if (index < 0 || list.Length() <= index)
        return TDomNode();
    const TDomNode node = list.Item(index);
    for (TDomNode child = node.FirstChild(); child; child = child.NextSibling())
        if (child.NodeType() == TDomNodeType::CData)
            return child;
    return node;
}

QString FixCDataMarks(const QString &text)
{
    QString out = text;
    return out.replace(QStringLiteral("<![CDATA{}]>"), QStringLiteral("<![CDATA[]]>"));
}

TDomNode AppendXmlText(const TDomNode &context, const QString &xpath, const QString &text)
{
    const TDomNode target = SelectNodesOn(context, xpath).Item(0);
    if (target.IsNull())
        throw TQError(QStringLiteral("指定の要素はありません。(") + xpath + QStringLiteral(")"));
    if (target.NodeType() != TDomNodeType::Element && target.NodeType() != TDomNodeType::Document)
        throw TQError(QStringLiteral("指定の要素に追加できません。(") + xpath + QStringLiteral(")"));
    TXMLDocument parsed;
    parsed.LoadFromXML(text); // raises TQError with the parser's message
    const TDomNode root = parsed.DocumentElement();
    if (root.IsNull())
        throw TQError(QStringLiteral("追加する要素がありません。"));
    return TDomNode(target).AppendChild(root);
}

QString BoundNodeValue(const TDomNode &node)
{
    switch (node.NodeType()) {
    case TDomNodeType::Element:
    case TDomNodeType::Document:
        return node.Text();
    default:
        return node.NodeValue();
    }
}

void SetBoundNodeValue(const TDomNode &node, const QString &value)
{
    TDomNode target(node);
    switch (node.NodeType()) {
    case TDomNodeType::Element:
        target.SetText(value);
        break;
    case TDomNodeType::Attribute:
    case TDomNodeType::Text:
    case TDomNodeType::CData:
        target.SetNodeValue(value);
        break;
    default:
        break;
    }
}

QString ReadFacilityType(const TDomNode &documentNode)
{
    const TDomNodeList list = SelectNodesOn(
        documentNode, QStringLiteral("site/contents[@id =\"7\"]/contents[@id =\"701\"]/item[@name = \"基礎情報\" "
                                     "and @value=\"基礎情報\"]/sf[@name = \"施設種類\"]/@value"));
    return list.Item(0).NodeValue();
}
