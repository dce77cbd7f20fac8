// Node helpers of the table editor: the n-th match of a path (CDATA-aware), node lists, adding
// an element given as XML text, and reading and writing the value a cell is bound to.
#pragma once

#include "uTQXml.h"

#include <QString>

// The index-th node the path selects under the context; when that node has a CDATA child, the
// first CDATA child instead. Empty when there is none, the context is empty or the path fails.
TDomNode SelectNth(const TDomNode &context, const QString &xpath, int index);
// The nodes the path selects under the context; an empty list when nothing or on failure.
TDomNodeList SelectNodesOn(const TDomNode &context, const QString &xpath);
// Parses the text as an XML document and appends its root element as the last child of the
// first node the path selects under the context. Returns the appended element. Raises TQError
// when the target is missing or cannot hold children, or the text is not XML.
TDomNode AppendXmlText(const TDomNode &context, const QString &xpath, const QString &text);
// "<![CDATA{}]>" (how a definition writes an empty CDATA section) as "<![CDATA[]]>".
QString FixCDataMarks(const QString &text);

// The value a cell shows for its bound node: the value of an attribute, text or CDATA node, the
// text of an element.
QString BoundNodeValue(const TDomNode &node);
// Writes the value in the same way (an element gets one text node).
void SetBoundNodeValue(const TDomNode &node, const QString &value);

// The facility type of a management document (its 基礎情報 "施設種類" value); empty when none.
QString ReadFacilityType(const TDomNode &documentNode);
