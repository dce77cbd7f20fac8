// The response builder: configuration files, delivered files, pictures, XSL pages and transferred
// XML documents.
#include "uTQWebResponses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <malloc.h>
#include <optional>

#include "uTImageKit5.h"
#include "uTQError.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"
#include "uTQSiteData.h"
#include "uTQXmlMeter.h"
#include "uTQXslt.h"

namespace {

// The text after the last ".", lower case; empty when there is none.
QString lowerExtension(const QString &name)
{
    const QString base = ExtractNamePart(name);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : base.mid(dot + 1).toLower();
}

bool isSafeNamePart(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z_-]{1,64}$"));
    return re.match(text).hasMatch();
}

} // namespace


bool TQResStream::IsGetFile() const
{
    return m_requestPath.mid(1, 7).compare(QLatin1String("getfile"), Qt::CaseInsensitive) == 0;
}

bool TQResStream::IsGetResFile() const
{
    return m_requestPath.mid(1, 10).compare(QLatin1String("getresfile"), Qt::CaseInsensitive) == 0;
}

TWebFilePtr TQResStream::openConfig(const QString &relative) const
{
    return OpenWebFile(env().configFolder, relative);
}

TWebFilePtr TQResStream::openLocation(const QString &name) const
{
    return OpenWebFileBelow(m_root.isEmpty() ? m_folder : m_root, m_folder, name);
}

void TQResStream::mimeOf(const QString &extension, QString &contentType, int &kind) const
{
    if (env().mime)
        env().mime->Search(extension, contentType, kind);
    else {
        contentType.clear();
        kind = -1;
    }
}

bool TQResStream::sendFile(const TWebFilePtr &file, const QByteArray &contentType)
{
    if (!file) {
        m_response->NotFound();
        return false;
    }
    QByteArray type = contentType;
    if (type.startsWith("text/") && !type.contains("xml") && !type.contains("charset="))
        type += "; charset=" + TextCharset(*file);
    m_response->file = file;
    m_response->body.clear();
    m_response->contentType = type;
    return true;
}

void TQResStream::guardDelivered()
{
    // A delivered page or picture with scripts must not act with the viewer's own origin; nor a
    // file of a type the table does not know, which a browser may take for a page.
    const QByteArray type = m_response->contentType.toLower();
    if (type.isEmpty() || type == "application/octet-stream" || type.contains("html") || type.contains("svg") ||
        type.contains("xml"))
        m_response->SetHeader("Content-Security-Policy", "sandbox");
    m_response->SetHeader("X-Content-Type-Options", "nosniff");
}

bool TQResStream::Response()
{
    try {
        QStringList elements;
        if (!SplitWebPath(m_requestPath, elements)) {
            m_response->NotFound();
            return true;
        }
        bool hasQuality = false;
        for (const auto &p : m_query)
            if (p.first.compare(QLatin1String("quality"), Qt::CaseInsensitive) == 0) {
                hasQuality = true;
                if (!ParseDecimalInt(p.second, m_quality))
                    m_quality = 1;
                break;
            }
        if (!hasQuality)
            m_quality = 0;

        QString p = m_requestPath;
        p.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const bool getResFile = IsGetResFile();
        const bool getFile = IsGetFile();
        if (getResFile)
            p = p.mid(11);
        if (!getFile && !getResFile && lowerExtension(p) == QLatin1String("xsl")) {
            m_pageFile = openConfig(p);
            if (!m_pageFile) {
                m_response->NotFound();
                return true;
            }
            m_filePath = m_pageFile->Path();
            return defer(Deferred::Html) || ResponseHtml();
        }
        if (getFile) {
            SetRequestGetFileInfo();
            return ResponseGetFile();
        }
        if (m_transfer) {
            m_pageFile = openConfig(p);
            if (!m_pageFile) {
                m_response->NotFound();
                return true;
            }
            m_filePath = m_pageFile->Path();
            return defer(Deferred::TransferXml) || ResponseTransferXml();
        }
        const TWebFilePtr file = openConfig(p);
        if (!file) {
            m_response->NotFound();
            return true;
        }
        m_filePath = file->Path();
        QString type;
        int kind = -1;
        mimeOf(lowerExtension(p), type, kind);
        m_contentType = type;
        sendFile(file, type.toUtf8());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TQResStream::defer(Deferred what)
{
    if (!m_deferHeavy)
        return false;
    m_deferred = what;
    return true;
}

bool TQResStream::RunDeferred()
{
    const Deferred what = m_deferred;
    m_deferred = Deferred::None;
    m_deferHeavy = false;
    switch (what) {
    case Deferred::Html: return ResponseHtml();
    case Deferred::TransferXml: return ResponseTransferXml();
    case Deferred::Jpeg:
    case Deferred::Tiff:
        try {
            const TWebFilePtr file = std::move(m_deferredFile);
            if (what == Deferred::Jpeg)
                sendJpegFile(file);
            else
                sendTiffFile(file);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    case Deferred::None: break;
    }
    return true;
}

void TQResStream::SetRequestGetFileInfo()
{
    try {
        m_pageText.clear();
        const QString name = ExtractNamePart(m_requestPath);
        QString part = m_requestPath.mid(std::max<qsizetype>(0, m_requestPath.indexOf(QLatin1String("getfile"), 0, Qt::CaseInsensitive)));
        const qsizetype slash = part.indexOf(QLatin1Char('/'));
        part = slash < 0 ? QString() : part.mid(slash + 1);
        const qsizetype next = part.indexOf(QLatin1Char('/'));
        m_itemId = next < 0 ? QString() : part.left(next);
        m_folder.clear();
        m_root.clear();
        m_medium.clear();
        m_onMedium = false;
        m_checkedFile.reset();
        m_storedName.clear();
        if (!m_itemId.isEmpty()) {
            m_localeId = m_itemId;
            if (const std::optional<TQItemLocaleInfo> item = m_site->FindItem(m_itemId)) {
                m_localeId = item->localeId;
                m_itemId = item->id;
                m_storedName = item->fileName;
                if (m_site->Locates()) {
                    m_site->Locates()->Search(m_localeId, m_folder, m_medium, m_root);
                    m_onMedium = m_site->Locates()->OnMedium(m_localeId);
                }
                // Pages and placeholder pictures name the medium as the delivery numbers it.
                m_medium = DeliveredMediumNumber(m_medium);
            }
        }
        const QString folder = m_folder.endsWith(QLatin1Char('/')) ? m_folder : m_folder + QLatin1Char('/');
        if (m_storedName.compare(name, Qt::CaseInsensitive) == 0 || !m_referer.isEmpty()) {
            m_resolvedPath = folder + m_storedName;
            m_extension = lowerExtension(m_storedName);
        } else {
            m_resolvedPath = folder + name;
            m_extension = lowerExtension(name);
            // Kept open when it is there: the answer sends the file found here.
            m_checkedFile = openLocation(name);
            if (!m_checkedFile) {
                m_localeId = QStringLiteral("0");
                m_onMedium = false;
                m_folder = env().ResFileFolder();
                m_root = env().configFolder;
                m_resolvedPath = m_folder + QLatin1Char('/') + name;
            }
        }
        // Only a single stored or requested name below the location's folder is ever sent.
        if (m_resolvedPath.endsWith(QLatin1Char('/')))
            m_resolvedPath.clear();
    } catch (const std::exception &e) {
        AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream SetRequestGetFileInfo ") +
                                         QString::fromUtf8(e.what()));
        m_localeId.clear();
        m_folder.clear();
        m_root.clear();
        m_storedName.clear();
        m_resolvedPath.clear();
    }
}

TWebFilePtr TQResStream::placeholder(const QString &medium) const
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (digits.match(medium).hasMatch()) {
        // The medium as given, then in the two-digit form the shipped pictures are named in.
        for (const QString &m : {medium, EditStrZeroInTo(medium, 2)})
            if (TWebFilePtr numbered = openConfig(QStringLiteral("RESFILE/04NOCD") + m + QStringLiteral(".JPG")))
                return numbered;
    }
    return openConfig(QStringLiteral("RESFILE/04NOCD.JPG"));
}

void TQResStream::missingFile(bool picture, const QString &pictureMedium)
{
    if (m_onMedium && picture) {
        sendFile(placeholder(pictureMedium), "image/jpeg");
        return;
    }
    const QString product = WebParamValue(env().systemParams, QStringLiteral("sys_name"));
    if (m_onMedium) {
        SetViewerPage(*m_response, 404, QStringLiteral("No.") + m_medium + QStringLiteral(" のメディアを入れてください"),
                      QStringLiteral("指定されたファイルは存在しないか、No.") + m_medium + QStringLiteral(" のメディアにあります。\n") +
                          QStringLiteral("No.") + m_medium + QStringLiteral(" のメディアを入れてください。"),
                      product);
    } else {
        // Copied into the site: no medium can bring it back, the file itself is missing.
        const QString name = m_storedName.isEmpty() ? ExtractNamePart(m_requestPath) : m_storedName;
        SetViewerPage(*m_response, 404, QStringLiteral("ファイルが見つかりません"),
                      QStringLiteral("ファイル「") + name + QStringLiteral("」が見つかりません。\n") +
                          QStringLiteral("サイトに取り込まれたファイルが移動または削除されています。"),
                      product);
    }
    m_pageText = QString::fromUtf8(m_response->body);
}

bool TQResStream::ResponseGetFile()
{
    try {
        QString type;
        int kind = -1;
        mimeOf(m_extension, type, kind);
        if (m_resolvedPath.isEmpty()) {
            m_response->body = m_pageText.toUtf8();
            m_response->contentType = "text/html; charset=UTF-8";
            return true;
        }
        // Opened once: whatever is checked, converted or sent below is this descriptor's file.
        const TWebFilePtr resolvedFile = m_checkedFile ? m_checkedFile : openLocation(ExtractNamePart(m_resolvedPath));
        if (IsJpegKind(kind)) {
            m_contentType = type;
            if (defer(Deferred::Jpeg)) {
                m_deferredFile = resolvedFile;
                return true;
            }
            sendJpegFile(resolvedFile);
            return true;
        }
        if (IsTiffKind(kind)) {
            m_contentType = type;
            if (m_imageMode != kImageModeAsIs && defer(Deferred::Tiff)) {
                m_deferredFile = resolvedFile;
                return true;
            }
            sendTiffFile(resolvedFile);
            return true;
        }
        if (resolvedFile) {
            TWebFilePtr toSend = resolvedFile;
            QString sentName = QFileInfo(resolvedFile->Path()).fileName();
            const QString requestName = ExtractNamePart(m_requestPath);
            if (requestName.compare(sentName, Qt::CaseInsensitive) != 0) {
                if (TWebFilePtr beside = openLocation(requestName)) {
                    toSend = std::move(beside);
                    sentName = requestName;
                }
            }
            // The type of the file sent, by its own extension (not by a name the request made up);
            // one the table does not know goes as bytes to save.
            mimeOf(lowerExtension(sentName), m_contentType, kind);
            if (m_contentType.isEmpty())
                m_contentType = QStringLiteral("application/octet-stream");
            if (sendFile(toSend, m_contentType.toUtf8()))
                guardDelivered();
            return true;
        }
        int locale = 0;
        if (ParseDecimalInt(m_localeId, locale) && locale > 0) {
            missingFile(false);
            return true;
        }
        m_response->NotFound();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void TQResStream::sendJpegFile(const TWebFilePtr &file)
{
    try {
        if (!file) {
            AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseJpegFile no file ") +
                                             m_resolvedPath);
            missingFile(true, EditStrZeroInTo(m_medium, 2));
            return;
        }
        int denom = 1;
        switch (m_quality) {
        case 2: denom = 2; break;
        case 3: denom = 4; break;
        case 4: denom = 8; break;
        case 5: {
            const qint64 size = file->Size();
            denom = size > 700000 ? 8 : size > 500000 ? 4 : size > 300000 ? 2 : 1;
            break;
        }
        default: denom = 1;
        }
        QByteArray out;
        if (!IK5JpegScaleToMemory(file->ReaderName().constData(), denom, 75, &out))
            throw TQError(IK5GetErrorText().isEmpty() ? QStringLiteral("JPEG decode failed") : IK5GetErrorText());
        m_response->file.reset();
        m_response->body = out;
        m_response->contentType = m_contentType.isEmpty() ? QByteArray("image/jpeg") : m_contentType.toUtf8();
    } catch (const std::exception &e) {
        AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseJpegFile ") +
                                         QString::fromUtf8(e.what()));
        throw TQError(QString::fromUtf8(e.what()));
    }
}

void TQResStream::sendTiffFile(const TWebFilePtr &file)
{
    try {
        if (!file) {
            AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseTiffFile no file ") +
                                             m_resolvedPath);
            missingFile(true, m_medium);
            return;
        }
        if (m_imageMode == kImageModeAsIs) {
            if (sendFile(file, m_contentType.toUtf8()))
                guardDelivered();
            return;
        }
        if (!isSafeNamePart(m_localeId) || !isSafeNamePart(m_itemId))
            throw TQError(QStringLiteral("invalid item id ") + m_itemId);
        // One folder per site: two sites may hold the same locale and item ids.
        const QString folder = m_convertFolder + QStringLiteral("/site") + QString::number(m_site->Slot());
        if (!QDir().mkpath(folder))
            throw TQError(QStringLiteral("cannot create ") + folder);
        // The kit reads the page lazily while saving: by the descriptor's name, which stays this
        // file however the location folder changes meanwhile.
        const QByteArray source = file->ReaderName();
        std::lock_guard<std::mutex> lock(m_site->ConvertLock());
        IK5Handle image = IK5TiffFileLoad(source.constData());
        if (!image)
            throw TQError(IK5GetErrorText().isEmpty() ? QStringLiteral("TIFF load failed") : IK5GetErrorText());
        struct Free {
            IK5Handle h;
            ~Free() { IK5FreeMemory(h); }
        } freeImage{image};
        QString target;
        if (m_imageMode == kImageModeJpeg) {
            m_contentType = QStringLiteral("image/jpeg");
            IK5Handle converted = IK5ConvertColor(image, IK5_CONVERT_FOR_JPEG);
            Free freeConverted{converted};
            if (!converted) {
                sendFile(openConfig(QStringLiteral("RESFILE/CVFAIL.JPG")), "image/jpeg");
                return;
            }
            target = folder + QLatin1Char('/') + m_localeId + QLatin1Char('_') + m_itemId + QStringLiteral(".jpg");
            if (!IK5JpegFileSave(QFile::encodeName(target).constData(), converted, 1, 100))
                throw TQError(IK5GetErrorText().isEmpty() ? QStringLiteral("JPEG save failed") : IK5GetErrorText());
        } else {
            m_contentType = QStringLiteral("image/png");
            target = folder + QLatin1Char('/') + m_localeId + QLatin1Char('_') + m_itemId + QStringLiteral(".png");
            if (!IK5PngFileSave(QFile::encodeName(target).constData(), image))
                throw TQError(IK5GetErrorText().isEmpty() ? QStringLiteral("PNG save failed") : IK5GetErrorText());
        }
        // Opened under the lock: a later conversion renames a new file over it, never into it.
        if (!sendFile(TWebFile::Open(target), m_contentType.toUtf8()))
            throw TQError(QStringLiteral("cannot open ") + target);
    } catch (const std::exception &e) {
        AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseTiffFile ") +
                                         QString::fromUtf8(e.what()));
        throw TQError(QString::fromUtf8(e.what()));
    }
}

namespace {

constexpr qint64 kTrimAfterPageBytes = 32LL * 1024 * 1024;
// What the page of a search takes besides the hits it asks for one by one (at most 500 hits are
// shown).
constexpr qint64 kSearchPageBytes = 4LL * 1024 * 1024;

// The answer of a page that a stop of the server ended.
void setStoppedPage(TWebResponse &response)
{
    response.file.reset();
    SetErrorPage(response, 503, QStringLiteral("サーバーが停止するため、ページの作成を中止しました。"));
    response.SetHeader("Cache-Control", "no-store");
}

} // namespace

void TQResStream::GiveMemory(TWebMemoryBudget::HoldPtr hold)
{
    m_hold = std::move(hold);
    m_memoryWanted = 0;
    m_memoryAnswered = true;
}

void TQResStream::preparePage()
{
    m_transform = std::make_unique<TQXslTransform>();
    TQXslTransform &transform = *m_transform;
    if (m_pageFile)
        transform.LoadFromFileContent(m_pageFile->ReadAll(), m_filePath);
    else
        transform.LoadFromFile(m_filePath);
    // The page is its stylesheet with the values of the parameters it declares: those alone choose
    // what it shows (a value naming a part of the document chooses that part).
    QStringList declared;
    const TDomNode top = transform.StylesheetDocument().DocumentElement();
    if (top && top.LocalName() == QLatin1String("stylesheet"))
        for (const TDomNode &child : top.ChildElements()) {
            if (!child.HasAttribute(QStringLiteral("name")))
                continue;
            const QString name = child.GetAttribute(QStringLiteral("name"));
            if (child.LocalName() == QLatin1String("param"))
                declared.append(name);
            if (m_userParams && !m_userParams->isEmpty()) {
                const QString stored = WebParamValue(*m_userParams, name);
                if (!stored.isEmpty())
                    TQXslTransform::SetParamText(child, stored);
            }
        }
    declared.sort();
    declared.removeDuplicates();
    m_pageKey = m_filePath.toLower();
    m_pageSelectors.clear();
    for (const QString &name : declared) {
        QString value = WebParamValue(m_query, name);
        if (value.isEmpty() && m_userParams)
            value = WebParamValue(*m_userParams, name);
        if (value.isEmpty())
            continue;
        m_pageKey += QLatin1Char('\n') + name + QLatin1Char('=') + value;
        m_pageSelectors.append(value);
    }
}

bool TQResStream::ResponseHtml()
{
    try {
        if (!m_transform)
            preparePage();
        TQXslTransform &transform = *m_transform;
        const bool searching = WebParamValue(m_query, QStringLiteral("search")) == QLatin1String("on") &&
                               !WebParamValue(m_query, QStringLiteral("searchword")).isEmpty();
        // A search's page is bounded by the search's own bytes, which it asks for hit by hit. A
        // page not priced yet is built first as small work and takes more as its tree grows; past
        // small work's share or what the budget has free at once, it ends and waits as a priced
        // page.
        qint64 estimate = searching ? kSearchPageBytes : m_site->PageEstimate(m_pageKey, m_pageSelectors);
        const bool firstBuild = estimate < 0 && m_outgrownBytes == 0;
        if (estimate < 0)
            estimate = TQSiteData::FirstBuildBytes() + m_outgrownBytes;
        // The page waits for its share of the memory budget; a stop ends the wait.
        const TQXsltStop *stop = env().stop.get();
        if (env().budget && !m_hold) {
            if (!m_memoryAnswered && m_askForMemory) {
                // Asked of the caller, who waits without this thread and runs the page again.
                m_memoryWanted = std::max<qint64>(1, estimate);
                m_deferred = Deferred::Html;
                return true;
            }
            if (!m_memoryAnswered)
                m_hold = env().budget->Acquire(estimate, std::chrono::milliseconds(env().budgetWaitMs),
                                               [stop] { return stop && stop->Stopped(); });
            if (!m_hold) {
                if (stop && stop->Stopped()) {
                    setStoppedPage(*m_response);
                    return true;
                }
                SetErrorPage(*m_response, 503,
                             QStringLiteral("混み合っているため、ページを作成できませんでした。しばらくしてから再読込してください。"));
                m_response->SetHeader("Retry-After", "5");
                m_response->SetHeader("Cache-Control", "no-store");
                return true;
            }
        }
        TWebMemoryBudget::HoldPtr hold = m_hold;
        transform.SetStop(env().stop);
        std::unique_ptr<TQXmlDocument> searchResult;
        QString refusal;
        if (searching) {
            TSearchLimits limits;
            limits.stop = stop;
            if (hold)
                limits.grow = [h = hold.get()](qint64 bytes) { return h->Grow(bytes); };
            TSearchEnd end = TSearchEnd::None;
            searchResult = m_site->SearchSite(WebParamValue(m_query, QStringLiteral("searchword")),
                                              WebParamValue(m_query, QStringLiteral("contentsid")),
                                              WebParamValue(m_query, QStringLiteral("searchlogic")),
                                              WebParamValue(m_query, QStringLiteral("menuid")), &refusal, &limits, &end);
            if (end == TSearchEnd::Stopped) {
                setStoppedPage(*m_response);
                return true;
            }
            if (!searchResult && !refusal.isEmpty()) {
                // Past a bound of the search: a page that says so instead of a result.
                SetErrorPage(*m_response, 400, refusal);
                return true;
            }
            if (!searchResult)
                throw TQError(QStringLiteral("search failed"));
        }
        for (const auto &p : m_query)
            transform.SetParam(p.first, p.second);
        for (const auto &p : env().systemParams)
            transform.SetParamAll(p.first, p.second);
        const QString encoding = transform.OutputEncoding();
        QByteArray bytes;
        qint64 built = 0;
        if (searchResult) {
            bytes = transform.TransformToBytes(*searchResult);
        } else {
            // What the build takes is counted as it grows, and its hold grows with it when the
            // budget has room at once. A first build runs as small work (on a thread small work
            // may take): past small work's share, or past what is free, it ends here and is built
            // again as the large page it is. A priced page keeps going with its hold resized: what
            // it takes is on the books either way.
            std::optional<TQXmlMeter> meter;
            const qint64 smallShare = env().budget ? env().budget->SmallReserve() : 0;
            if (hold)
                meter.emplace(hold->Bytes(), [this, h = hold.get(), firstBuild, smallShare](qint64 taken) -> qint64 {
                    const qint64 step = std::max(taken - h->Bytes(), h->Bytes());
                    if ((!firstBuild || h->Bytes() + step <= smallShare) && h->Grow(step))
                        return h->Bytes();
                    if (firstBuild) {
                        m_outgrownBytes = taken;
                        return 0;
                    }
                    h->Resize(h->Bytes() + step);
                    return h->Bytes();
                });
            bytes = transform.TransformSharedToBytes(m_site->SharedDocument(), m_site->SharedHasBlankText());
            built = meter ? meter->Peak() : 0;
        }
        // The tree of a large page is freed by now: its memory goes back to the system at once,
        // not kept by the heap of this worker thread for its next page (every worker would keep
        // the largest page it ever built).
        if (std::max(estimate, built) >= kTrimAfterPageBytes)
            ::malloc_trim(0);
        // A page over the whole site teaches what the next one will take (a search result's page
        // is bounded by the search's own bytes).
        if (!searchResult)
            m_site->NotePageAnswer(m_pageKey, bytes.size(), built + bytes.size());
        searchResult.reset();
        m_response->file.reset();
        m_response->body = bytes;
        m_response->contentType = "text/html; charset=" + encoding.toLatin1();
        // The answer keeps its bytes of the budget until it is written (as an answer, no longer as
        // work being built).
        if (hold) {
            m_hold.reset();
            hold->Built(bytes.size());
            m_response->hold = std::move(hold);
        }
        return true;
    } catch (const TQXsltStopped &) {
        setStoppedPage(*m_response);
        return true;
    } catch (const TQXsltOutgrown &) {
        // A first build past small work's share: the page is priced by what it took so far
        // (at least twice that, as a tree still growing) and waits for that as any large page.
        m_outgrownBytes = std::max<qint64>(m_outgrownBytes * 2, 1);
        m_site->NotePageAnswer(m_pageKey, 0, m_outgrownBytes);
        m_hold.reset();
        m_memoryAnswered = false;
        ::malloc_trim(0);
        return ResponseHtml();
    } catch (const std::exception &e) {
        AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseHtml ") +
                                         QString::fromUtf8(e.what()) + QStringLiteral("[") + m_filePath +
                                         QStringLiteral("]"));
        return false;
    }
}

bool TQResStream::ResponseTransferXml()
{
    QString reference;
    try {
        TQXmlDocument doc;
        if (m_pageFile)
            doc.LoadFromFileContent(m_pageFile->ReadAll(), m_filePath);
        else
            doc.LoadFromFile(m_filePath);
        for (TDomNode node = doc.DocumentNode().FirstChild(); node;) {
            const TDomNode next = node.NextSibling();
            if (node.NodeType() == TDomNodeType::ProcessingInstruction &&
                node.NodeName() == QLatin1String("xml-stylesheet")) {
                const QString data = node.NodeValue();
                const qsizetype at = data.indexOf(QLatin1String("href=\""));
                if (at >= 0) {
                    const qsizetype from = at + 6;
                    const qsizetype end = data.indexOf(QLatin1Char('"'), from);
                    reference = end < 0 ? data.mid(from) : data.mid(from, end - from);
                }
                doc.DocumentNode().RemoveChild(node);
            }
            node = next;
        }
        static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
        if (scheme.match(reference).hasMatch())
            throw TQError(QStringLiteral("stylesheet address refused"));
        const TWebFilePtr style = reference.isEmpty()                  ? nullptr
                                  : reference.startsWith(QLatin1String("../")) ? openConfig(reference.mid(3))
                                                                               : openConfig(QStringLiteral("RESFILE/") + reference);
        if (!style)
            throw TQError(QStringLiteral("stylesheet not found"));
        TQXslTransform transform;
        transform.LoadFromFileContent(style->ReadAll(), style->Path());
        const QString encoding = transform.OutputEncoding();
        m_response->file.reset();
        m_response->body = transform.TransformToBytes(doc);
        m_response->contentType = "text/html; charset=" + encoding.toLatin1();
        return true;
    } catch (const std::exception &e) {
        AddWebServerError(env().log, QStringLiteral("Server side Error TQResStream ResponseTransferXml ") +
                                         QString::fromUtf8(e.what()) + m_filePath + reference);
        return false;
    }
}
