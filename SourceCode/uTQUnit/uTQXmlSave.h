// The XML layer's writers: the pretty save and the indented copy that the serialiser writes
// straight into a file (in shares at once for large documents) through the one file writer.
#pragma once

#include "uTQModCommon.h"
#include "uTQXml.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xmlIO.h>

// What the identity stylesheet of the pretty save writes for the document with the output
// `encoding` (declaration, root element indented, final line break; text of elements named
// `cdataElement` as CDATA), written by the serialiser directly. Empty when the tree holds
// anything the copy would change (namespaces, comments, processing instructions, CDATA, entity
// references, adjacent texts, text below `cdataElement`) or has no root: the stylesheet must run.
QByteArray IndentedCopyBytes(const TXMLDocument &doc, const char *encoding, const char *cdataElement = nullptr);
// True when the identity copy rebuilds the tree of `root` node for node, so that the serialiser
// may write it directly (see IndentedCopyBytes).
bool IsIndentedCopyTree(xmlNodePtr root, const char *cdataElement = nullptr);
// Declares `encoding` on the document while it lives (the one it declared comes back after):
// the serialiser writes attribute text as character references when the document declares no
// encoding, and as it is when it declares one.
class TXmlDeclaredEncoding {
public:
    TXmlDeclaredEncoding(xmlDocPtr doc, const char *encoding);
    ~TXmlDeclaredEncoding();
    TXmlDeclaredEncoding(const TXmlDeclaredEncoding &) = delete;
    TXmlDeclaredEncoding &operator=(const TXmlDeclaredEncoding &) = delete;

private:
    xmlDocPtr m_doc;
    const xmlChar *m_kept;
    xmlChar *m_declared;
};
// The start tag of `element` as the serialiser writes it at `level` for the output `encoding`
// (in UTF-8, text as it is when the document declares an encoding): the element written without
// its children, its "/>" made ">". Empty when it does not end so.
QByteArray XmlStartTagUtf8(xmlNodePtr element, int level, const char *encoding);
// Writes each of `children` on a line of its own at `level` (indentation, element, line break)
// as the serialiser indents an element's children, into `out` (which converts to `encoding`). Up
// to `shares` consecutive shares are written at once: the first into `out`, the others into
// memory on threads of their own, put after it in order. `before`, when given, is called for a
// child before it is written; the attributes it adds to `made` go again once it is written
// (`alongside`: other threads write other shares meanwhile). Raises TQError(failure).
using TXmlChildHook = std::function<void(xmlNodePtr child, bool alongside, std::vector<xmlAttrPtr> &made)>;
void XmlWriteChildrenInShares(xmlOutputBufferPtr out, const std::vector<xmlNodePtr> &children, int level,
                              const char *encoding, size_t shares, const QString &failure,
                              const TXmlChildHook &before = {});
// Writes IndentedCopyBytes' text straight into the file `fileName` through TQFileWriter (the old
// file stays whole on any failure). False, writing nothing, when the tree is not one the
// serialiser writes unchanged; raises TQError(failure, the system's reason) when the writing fails.
bool SaveIndentedCopy(const TXMLDocument &doc, const QString &fileName, const char *encoding,
                      const char *cdataElement, const QString &failure,
                      TWriteDurability durability = TWriteDurability::Synced);
// Writes the document pretty-printed through the identity stylesheet: UTF-8 declaration,
// indented, text of "item" elements as CDATA, comments, processing instructions and the DOCTYPE
// dropped. Written whole through TQFileWriter and synced: on any failure the old file stays byte
// for byte and TQError says the file and the system's reason. True; raises TQError.
bool SaveXmlPretty(TXMLDocument &doc, const QString &fileName);
// Writes the document as SaveXmlPretty does but leaves the target to the returned writer's
// Commit, so several documents can all be written before any of them replaces its old file.
std::unique_ptr<TQFileWriter> PrepareXmlPretty(TXMLDocument &doc, const QString &fileName);
