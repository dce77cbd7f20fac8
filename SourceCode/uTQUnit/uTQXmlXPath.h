// XPath in the XML layer: string literals for outside text and the selection functions over a
// document (the nodes' own SelectNodes and SelectSingleNode are members of TDomNode).
#pragma once

#include <QString>
#include <optional>

#include "uTQXml.h"

// An XPath 1.0 string literal matching exactly `text`: "text" when it holds no double quote,
// 'text' when it holds no apostrophe, otherwise concat("a", '"', "b", ...). A text holding a
// character that XML cannot hold (NUL, other C0 controls but tab, CR, LF, U+FFFE, U+FFFF) gives
// an expression that fails to evaluate (empty reference): no document node can match it anyway.
QString XPathLiteral(const QString &text);

// XPath with the document node as context: a list positioned before the first match (count 0
// when nothing matches); nullptr on an invalid expression or any failure.
ICustomNodeListPtr SelectNodes(TXMLDocument &doc, const QString &xpath);
// The same relative to `context`; nullptr when the context is empty or on failure.
ICustomNodeListPtr SelectNodesFrom(TXMLDocument &doc, const TDomNode &context, const QString &xpath);
// The evaluation both use. Raises TQError whose message is the expression directly followed by
// the library's error message (also for an empty context or a result that is no node-set).
TDomNodeList SelectNodesCore(TXMLDocument &doc, const TDomNode &context, const QString &xpath);
// The nodes SelectNodesCore(doc, doc.DocumentNode(), xpath) gives for a path of the forms
// //C, //P/C, //C[@A=literal] and //P/C[@A=literal], each also as (...)[1] (ASCII names
// without prefix, no blanks), found by one walk over the tree without building the string
// values XPath compares; std::nullopt for any other expression or an inactive document
// (evaluate those as XPath).
std::optional<TDomNodeList> SelectByWalk(const TXMLDocument &doc, const QString &xpath);
// First match with the document node (or `context`) as context; empty on no match or failure.
TDomNode SelectNode(TXMLDocument &doc, const QString &xpath);
TDomNode SelectNodeFrom(TXMLDocument &doc, const TDomNode &context, const QString &xpath);
// Every element with that qualified name in document order; nullptr on failure.
ICustomNodeListPtr GetElementsByTagName(TXMLDocument &doc, const QString &tagName);
