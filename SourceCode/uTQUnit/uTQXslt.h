// The XSLT service of the XML layer: loads a stylesheet, fills its xsl:param elements and runs it
// over a document or a copy of one node, giving text, bytes or a new document.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "uTQError.h"
#include "uTQXml.h"

// Ends transforms from another thread: once Stop has been called, every run given this signal,
// running or started later, stops at its next instruction and raises TQXsltStopped.
class TQXsltStop {
public:
    void Stop();
    bool Stopped() const { return m_stopped.load(std::memory_order_acquire); }
    // Runs under this signal now.
    int Running() const;

    // For the runs: a transform context enters before it runs (false, not entered, when stopped
    // already) and leaves before it is freed.
    bool Enter(void *context);
    void Leave(void *context);

private:
    mutable std::mutex m_lock;
    std::vector<void *> m_running;
    std::atomic<bool> m_stopped{false};
};
using TQXsltStopPtr = std::shared_ptr<TQXsltStop>;

// The failure of a run ended by its stop signal.
class TQXsltStopped : public TQError {
public:
    TQXsltStopped() : TQError(QStringLiteral("XSLでの変換は中止されました。")) {}
};

// The failure of a run ended by the memory meter of its thread (TQXmlMeter): it outgrew the
// memory it was given.
class TQXsltOutgrown : public TQError {
public:
    TQXsltOutgrown() : TQError(QStringLiteral("XSLでの変換は、割り当てられたメモリーを超えたため中止されました。")) {}
};

// Makes a document fit to be the source of many runs at once on several threads, none of which
// changes it: the elements are numbered in document order (each run would write the same numbers
// into them otherwise), the "xml" namespace the tree may refer to is declared, and the nodes carry
// their generate-id() numbers when SharedSourceMode is SharedMarked. True when the tree still
// holds whitespace-only text nodes (kept by xml:space="preserve").
bool PrepareSharedSource(TXMLDocument &doc);

// Where libxslt keeps, in a source node, the flags of what a run learnt about it (keys mark their
// nodes; a version that keeps a node's generate-id() number in its psvi flags that too): bits of
// "extra" for tree nodes, of the type for attributes, of the properties for documents.
struct TSharedMarksLayout {
    unsigned hasId = 2u;
    unsigned mask = 15u;
    unsigned nodeShift = 12;
    unsigned attributeShift = 27;
    unsigned documentShift = 27;
};
// How runs read a document prepared by PrepareSharedSource, checked once per process: libxslt, as
// built against and as loaded, is a version this sharing was checked with, and ProbeSharedRun
// finds that a run over a prepared document writes nothing into it and gives every node its own
// id: as it is (the run keeps its ids to itself), or else with the ids written ahead into libxslt's
// node marks. Otherwise every run reads a private copy; `why` receives the reason.
enum class TSharedSourceMode {
    Copies,       // every run over a shared document reads a private copy of it
    Shared,       // runs read the prepared document as it is
    SharedMarked, // runs read the prepared document, whose nodes carry their ids ahead
};
TSharedSourceMode SharedSourceMode(QString *why = nullptr);
// Prepares a small document as PrepareSharedSource does (with the marks laid out as `marks` says,
// or none) and runs a stylesheet over it that lists generate-id() of every node twice (`extra`:
// top-level elements added to it; a template of mode "extra" matching "/" runs first), and once
// more over an unprepared copy through libxslt's own numbering. True when the run over the
// prepared document changed no byte of its nodes, during the run or after, and gave each node one
// id of its own: the one given ahead when marked, else the one libxslt's own path gives. `why`
// receives the fault.
bool ProbeSharedRun(const TSharedMarksLayout *marks, const QByteArray &extra = QByteArray(), QString *why = nullptr);
// Makes SharedSourceMode Copies (documents prepared afterwards carry no marks and every run
// copies), or gives it back its checked answer.
void ForceSharedSourceCopies(bool force);

/*
 * Every run uses libxslt security preferences that forbid network access, writing files and
 * creating folders; documents read by document(), xsl:include and xsl:import follow the safe
 * loading rules of the layer (local files only, inside the stylesheet's or the source's folder
 * tree or the configuration folder). EXSLT is available, and msxsl:node-set() works with
 * xmlns:msxsl="urn:schemas-microsoft-com:xslt". Failures raise TQError with libxslt's messages.
 */

// One stylesheet: its DOM is kept editable (parameters are set in it) and compiled on each run.
class TQXslTransform {
public:
    TQXslTransform();
    ~TQXslTransform();
    TQXslTransform(const TQXslTransform &) = delete;
    TQXslTransform &operator=(const TQXslTransform &) = delete;

    // Loads the stylesheet from a file (safe loading rules). Raises TQError.
    void LoadFromFile(const QString &fileName);
    // Loads the content of that file, read already by the caller, as LoadFromFile loads the file.
    void LoadFromFileContent(const QByteArray &bytes, const QString &fileName);
    // Takes a copy of a stylesheet document (its folder, when it was loaded from a file, anchors
    // relative includes). Raises TQError when the document is inactive.
    void LoadFromDocument(const TXMLDocument &stylesheet);
    // Parses stylesheet text (UTF-8 forced). Raises TQError.
    void LoadFromXML(const QString &text, const QString &baseFolder = QString());
    bool Loaded() const;

    // The stylesheet's DOM; changes made to it take effect at the next run.
    TXMLDocument &StylesheetDocument() { return m_style; }
    // Every element named "xsl:param" in document order (null list when nothing is loaded).
    TDomNodeList ParamElements() const;
    // Gives the first xsl:param whose name attribute equals `name` (case-insensitive) the text
    // `value` (SetParamText); false when there is none.
    bool SetParam(const QString &name, const QString &value);
    // The same for every such xsl:param; returns how many were set.
    int SetParamAll(const QString &name, const QString &value);
    // Sets the text of one xsl:param element, removing its "select" attribute.
    static void SetParamText(const TDomNode &param, const QString &value);

    // The result serialised as the stylesheet's xsl:output asks (declaration included for the xml
    // method), as bytes in the output encoding, or decoded to text.
    QByteArray TransformToBytes(const TXMLDocument &source);
    QString TransformToText(const TXMLDocument &source);
    // The same over a new document holding a deep copy of `node` as its root.
    QByteArray TransformNodeToBytes(const TDomNode &node);
    QString TransformNodeToText(const TDomNode &node);
    // The result tree becomes `output`'s tree. When `output` was active before, its version and
    // encoding are kept; otherwise those of the stylesheet's output (UTF-8 by default).
    void TransformToDocument(const TXMLDocument &source, TXMLDocument &output);
    void TransformNodeToDocument(const TDomNode &node, TXMLDocument &output);
    // TransformNodeToDocument of the source's root element without copying it: the source is
    // made what the copy's document would be (its document type and the nodes beside its root
    // go), so it is used up. A tree a copy would change is copied as before.
    void TransformRootToDocument(TXMLDocument &source, TXMLDocument &output);

    // Output made in parts: a stylesheet that declares the top-level parameters "part" and
    // "parts" (by default 1 and 1) makes with part = k of parts = n the k-th of n consecutive
    // shares of its output, so that n runs over one document, put one after the other, make
    // what one run makes. `wanted` when the stylesheet declares both and strips no whitespace
    // (the runs then change nothing they share), else 1.
    int PartsFor(int wanted);
    // TransformRootToDocument in outputs.size() runs at the same time, one per output: run k
    // (from 1) with part = k and parts = outputs.size() into outputs[k - 1]. A stylesheet that
    // makes no parts runs once into outputs[0] and leaves the others inactive. The first failing
    // part's error is raised, and no output is changed then.
    void TransformRootToParts(TXMLDocument &source, const std::vector<TXMLDocument *> &outputs);

    // The encoding the serialised result uses ("UTF-8" when the stylesheet names none).
    QString OutputEncoding();

    // TransformToBytes over a document prepared by PrepareSharedSource that other threads read
    // at the same time (blankText: what PrepareSharedSource returned). The run reads it only; a
    // stylesheet that would write into its source (xsl:strip-space over whitespace text nodes,
    // xsl:key marking the keyed nodes) runs over a private copy instead.
    QByteArray TransformSharedToBytes(const TXMLDocument &source, bool blankText);
    // The stop signal of the following runs (none: they run to their end).
    void SetStop(TQXsltStopPtr stop);

private:
    // The stylesheet declares the top-level parameters "part" and "parts".
    bool declaresPartParams() const;

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    TXMLDocument m_style;
};
