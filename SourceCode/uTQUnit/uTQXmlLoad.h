// Loading in the XML layer: start-up of libxml2/libxslt, the rules for outside DTDs and entities,
// file URLs, the capture of the libraries' messages and the bounds of a parse.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// ---------------------------------------------------------------------------------------------
// Layer start-up and loading rules
// ---------------------------------------------------------------------------------------------

// Initialises the layer once per process (thread-safe; repeated calls do nothing).
void XmlLayerStartup();

// The system configuration folder, from which external DTDs and entities may always be loaded
// (in addition to the loaded document's own folder tree). Empty: none. Process-wide.
void XmlSetConfigurationFolder(const QString &folder);
QString XmlConfigurationFolder();

// The percent-encoded file URL of a native path (every byte but letters, digits, "-._~" and "/"
// escaped), as libxml2 takes a base: a raw path holding " ", "#", "%", "?" or "[" is no URL.
QByteArray XmlFileUrl(const QString &path);
// The native path a file URL or plain path given to libxml2 names; "" for another scheme or host.
QString XmlLocalPathOfUrl(const char *url);

// While alive, external DTDs/entities below `folder` may also be loaded by parses on this thread.
class TXmlLoadScope {
public:
    explicit TXmlLoadScope(const QString &folder);
    ~TXmlLoadScope();
    TXmlLoadScope(const TXmlLoadScope &) = delete;
    TXmlLoadScope &operator=(const TXmlLoadScope &) = delete;
};

// Collects libxml2/libxslt messages raised on this thread while alive (nothing reaches stderr).
class TXmlErrorCapture {
public:
    TXmlErrorCapture();
    ~TXmlErrorCapture();
    TXmlErrorCapture(const TXmlErrorCapture &) = delete;
    TXmlErrorCapture &operator=(const TXmlErrorCapture &) = delete;
    // The messages captured so far, one per entry, trimmed (file and line where known).
    QStringList Messages() const;
    // The messages joined with line breaks; empty when there were none.
    QString Text() const;
    void Clear();

private:
    QStringList m_messages;
    TXmlErrorCapture *m_outer = nullptr;
    friend struct TXmlErrorSink;
};


// Whether whitespace-only text nodes are dropped when parsing (Keep: stylesheets, where
// xsl:text may hold blanks).
enum class TXmlBlanks { Drop, Keep };

// Bounds of a document read from outside (0: no bound). A parse that passes one stops at once
// and raises TQError saying which bound it passed; the check runs as the start tags are read,
// before an element's attributes are made.
struct TXmlLoadLimits {
    int maxAttributesPerElement = 0;
    qint64 maxNodes = 0;             // elements, attributes and texts of the whole document
    // A document the program wrote itself: a document type with an internal subset or an
    // outside DTD is refused as the parser reaches it, before the declarations are read; no
    // DTD is loaded, no declared default applied, no declared entity expanded.
    bool ownDocument = false;
    // Asked every few thousand nodes: true ends the parse at once (TQError saying it was ended).
    std::function<bool()> stopped;
    // A document held long and only read (a served site): texts and attribute values shorter
    // than two pointers are kept inside their nodes, and an attribute value met again shares one
    // copy in the document's dictionary. The tree is as large again without this.
    bool compact = false;
};

// The bounds of the program's own documents: attributes of one element, nodes of one document
// (a site of 20,000 photos holds about two million), and the own-document rule.
constexpr int kMaxOwnAttributesPerElement = 1024;
constexpr qint64 kMaxOwnDocumentNodes = 20'000'000;
TXmlLoadLimits OwnDocumentLimits();

// The limits of every parse on this thread while the scope lives (scopes nest).
class TXmlLoadLimitsScope {
public:
    explicit TXmlLoadLimitsScope(const TXmlLoadLimits &limits);
    ~TXmlLoadLimitsScope();
    TXmlLoadLimitsScope(const TXmlLoadLimitsScope &) = delete;
    TXmlLoadLimitsScope &operator=(const TXmlLoadLimitsScope &) = delete;

private:
    const TXmlLoadLimits *m_saved;
    TXmlLoadLimits m_limits;
};

