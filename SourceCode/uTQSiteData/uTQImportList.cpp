// The import list IPXMLLST.XML and the virtual media document of an import.
#include "uTQImportList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include "uTQError.h"
#include "uTQKorvel.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

namespace {

void logError(const QString &text)
{
    if (const auto log = RunningInfo())
        log->AddError(text);
}

// The text of the first node the relative path selects; empty when none.
QString firstText(TXMLDocument &doc, const TDomNode &context, const QString &xpath)
{
    return SelectNodesCore(doc, context, xpath).Item(0).Text();
}

// The text of the last node the path selects; empty when none.
QString lastText(TXMLDocument &doc, const TDomNode &context, const QString &xpath)
{
    const TDomNodeList list = SelectNodesCore(doc, context, xpath);
    return list.Item(list.Count() - 1).Text();
}

QString folderPart(const QString &path)
{
    const qsizetype at = path.lastIndexOf(QLatin1Char('\\'));
    return at < 0 ? QString() : path.left(at);
}

QString dropLeadingBackslash(const QString &path)
{
    return path.startsWith(QLatin1Char('\\')) ? path.mid(1) : path;
}

QString withoutTrailingSeparators(QString path)
{
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

bool isXmlOrDtd(const QString &path)
{
    return path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)
           || path.endsWith(QLatin1String(".dtd"), Qt::CaseInsensitive);
}

} // namespace

// --- Import list ---------------------------------------------------------------------------------

TImportXmlListFruitMg::TImportXmlListFruitMg(TImportXmlListDataSauce *document, const TDomNode &node)
    : m_document(document)
    , m_node(node)
{
}

void TImportXmlListFruitMg::read()
{
    TXMLDocument &doc = *m_document;
    const TDomNode fruitName = SelectNodesCore(doc, m_node, QStringLiteral("fruitname")).Item(0);
    FruitName = fruitName.Text();
    IsCad = fruitName.GetAttribute(QStringLiteral("cad")) == QLatin1String("true");
    Version = firstText(doc, m_node, QStringLiteral("version"));
    Agency = firstText(doc, m_node, QStringLiteral("agency"));
    if (!ParseDecimalInt(firstText(doc, m_node, QStringLiteral("manageid")), ManageId))
        ManageId = 0;
    ManageName = firstText(doc, m_node, QStringLiteral("managename"));
    ManageXml = firstText(doc, m_node, QStringLiteral("managexml"));
    ManageDtd = firstText(doc, m_node, QStringLiteral("managedtd"));
    MediaCountElement = firstText(doc, m_node, QStringLiteral("mediacountelement"));
    MediaMaxCountElement = firstText(doc, m_node, QStringLiteral("mediamaxcountelement"));
    PrivateFolder = firstText(doc, m_node, QStringLiteral("privatefolder"));
    ConvertXsl = firstText(doc, m_node, QStringLiteral("convertxsl"));
    ContentsId = firstText(doc, m_node, QStringLiteral("contentsid"));
    DataCheckConfig = firstText(doc, m_node, QStringLiteral("datacheckconfig"));
    SearchFolders.clear();
    for (const TDomNode &folder : SelectNodesCore(doc, m_node, QStringLiteral("searchfolder")).Nodes())
        SearchFolders << folder.Text();
}

ICustomNodeListPtr TImportXmlListFruitMg::GetCheckFiles() const
{
    return SelectNodesFrom(*m_document, m_node, QStringLiteral("datachecks/checkfile"));
}

TImportXmlListFruit::TImportXmlListFruit(TImportXmlListDataSauce *document, const TDomNode &node)
    : m_document(document)
    , m_node(node)
{
}

void TImportXmlListFruit::read()
{
    TXMLDocument &doc = *m_document;
    for (const TDomNode &manage : SelectNodesCore(doc, m_node, QStringLiteral("manages/manage")).Nodes()) {
        auto entry = std::make_unique<TImportXmlListFruitMg>(m_document, manage);
        entry->read();
        m_manages.push_back(std::move(entry));
    }
    FruitName = firstText(doc, m_node, QStringLiteral("indexfile/fruitname"));
    Comment = firstText(doc, m_node, QStringLiteral("indexfile/comment"));
    DataCheckConfig = firstText(doc, m_node, QStringLiteral("indexfile/datacheckconfig"));
    CadDrawInfo = firstText(doc, m_node, QStringLiteral("indexfile/caddrawinfo"));
    CadCheckType = firstText(doc, m_node, QStringLiteral("indexfile/cadchecktype"));
    CadCheckFileFilter = firstText(doc, m_node, QStringLiteral("indexfile/cadcheckfilefilter"));
}

bool TImportXmlListFruit::Next()
{
    if (m_index + 1 < Count()) {
        ++m_index;
        return true;
    }
    return false;
}

TImportXmlListFruitMg *TImportXmlListFruit::Current() const
{
    return Item(m_index);
}

TImportXmlListFruitMg *TImportXmlListFruit::Item(int index) const
{
    return index >= 0 && index < Count() ? m_manages[index].get() : nullptr;
}

bool TImportXmlListFruit::ReadCheckFiles()
{
    XmlName.clear();
    DtdName.clear();
    CheckXPaths.clear();
    CheckValues.clear();
    MediaCountXPath.clear();
    MediaMaxCountXPath.clear();
    TXMLDocument &doc = *m_document;
    const TDomNodeList files = SelectNodesCore(doc, m_node, QStringLiteral("indexfile/chkfiles/file"));
    const TDomNode file = files.Item(m_checkPosition);
    if (file.IsNull())
        return false;
    XmlName = file.GetAttribute(QStringLiteral("xmlname"));
    DtdName = file.GetAttribute(QStringLiteral("dtdname"));
    for (const TDomNode &check : file.ChildElements(QStringLiteral("chkelement"))) {
        CheckXPaths << check.GetAttribute(QStringLiteral("xpath"));
        CheckValues << check.GetAttribute(QStringLiteral("value"));
    }
    for (const TDomNode &count : file.ChildElements(QStringLiteral("mediacountelement"))) {
        const QString xpath = count.GetAttribute(QStringLiteral("xpath"));
        if (!xpath.isEmpty())
            MediaCountXPath = xpath;
    }
    for (const TDomNode &count : file.ChildElements(QStringLiteral("mediamaxcountelement"))) {
        const QString xpath = count.GetAttribute(QStringLiteral("xpath"));
        if (!xpath.isEmpty())
            MediaMaxCountXPath = xpath;
    }
    ++m_checkPosition;
    return !XmlName.isEmpty();
}

bool TImportXmlListDataSauce::Load()
{
    m_index = -1;
    m_fruits.clear();
    Comment.clear();
    IndexFileFilter.clear();
    const QString fileName = QStringLiteral("IPXMLLST.XML");
    if (ConfigFolder.isEmpty())
        throw TQError(QString::fromUtf8("設定フォルダが指定されていません。") + "\r\n" + fileName);
    QString path = ResolveStoredPath(ConfigFolder, fileName);
    if (path.isEmpty())
        path = JoinStoredPath(ConfigFolder, fileName); // missing: the load below reports it
    LoadFromFile(path);

    const TDomNode document = DocumentNode();
    for (const TDomNode &fruit : SelectNodesCore(*this, document, QStringLiteral("ipxmllst/fruits/fruit")).Nodes()) {
        auto kind = std::make_unique<TImportXmlListFruit>(this, fruit);
        kind->read();
        m_fruits.push_back(std::move(kind));
    }
    Comment = lastText(*this, document, QStringLiteral("ipxmllst/comment"));
    Comment.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Comment.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    IndexFileFilter = lastText(*this, document, QStringLiteral("ipxmllst/indexfilefilter"));
    return !m_fruits.empty();
}

bool TImportXmlListDataSauce::Next()
{
    if (m_index + 1 < Count()) {
        ++m_index;
        return true;
    }
    return false;
}

TImportXmlListFruit *TImportXmlListDataSauce::Current() const
{
    return Item(m_index);
}

TImportXmlListFruit *TImportXmlListDataSauce::Item(int index) const
{
    return index >= 0 && index < Count() ? m_fruits[index].get() : nullptr;
}

// --- Virtual media document ----------------------------------------------------------------------

bool IsStorableMediaName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QChar(0));
}

QString FoldedMediaName(const QString &name)
{
    // QString's case-insensitive comparison folds each code point on its own (simple folding).
    QString folded;
    folded.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t code = name.at(i).unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < n && name.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(name.at(i).unicode(), name.at(i + 1).unicode());
            ++i;
        }
        const char32_t f = QChar::toCaseFolded(code);
        if (QChar::requiresSurrogates(f)) {
            folded.append(QChar(QChar::highSurrogate(f)));
            folded.append(QChar(QChar::lowSurrogate(f)));
        } else {
            folded.append(QChar(static_cast<char16_t>(f)));
        }
    }
    return folded;
}

namespace {

bool isNamed(const xmlChar *name, const char *expected)
{
    return name && xmlStrEqual(name, reinterpret_cast<const xmlChar *>(expected));
}

} // namespace

QList<TDomNode> TMediaEntryIndex::Children(const TDomNode &parent, const QString &name)
{
    const xmlNodePtr raw = parent.Raw();
    if (!raw)
        return {};
    auto folder = m_folders.find(raw);
    if (folder == m_folders.end()) {
        QHash<QString, QList<TDomNode>> entries;
        const bool exact = m_match == Exact;
        for (xmlNodePtr child = raw->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE || !isNamed(child->name, "a"))
                continue;
            // XPath's "a" has no namespace; the DOM's qualified name "a" has no prefix.
            if (child->ns && (exact || child->ns->prefix))
                continue;
            xmlAttrPtr attribute = child->properties;
            for (; attribute; attribute = attribute->next)
                if (isNamed(attribute->name, "name") && (!attribute->ns || (!exact && !attribute->ns->prefix)))
                    break;
            if (!attribute)
                continue;
            xmlChar *value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
            const QString text = QString::fromUtf8(reinterpret_cast<const char *>(value));
            xmlFree(value);
            entries[exact ? text : FoldedMediaName(text)].append(TDomNode(parent.Core(), child));
        }
        folder = m_folders.insert(raw, entries);
    }
    return folder->value(m_match == Exact ? name : FoldedMediaName(name));
}

// --- Copies on worker threads ------------------------------------------------------------------

namespace {

const char kMsgCopyFailed[] = "ファイルのコピーに失敗しました。";

// The failure of one copy as the user reads it: what failed, then the file and the reason.
TQError copyFailure(const QString &detail)
{
    return TQError(QString::fromUtf8(kMsgCopyFailed) + "\r\n" + detail);
}

// What failed in a copy: the delivered file, then the reason (which may name it already).
QString copyDetail(const QString &source, const QString &reason)
{
    if (reason.isEmpty())
        return source;
    return reason.contains(source) ? reason : source + "\r\n" + reason;
}

// Copies a delivered file of the medium at `root` and gives the copy the source's modification
// time (taken from the file the copy reads), so that a later import can tell an unchanged copy
// from a stale one. The source is the file the walk saw or none: opened beneath the root without
// following links and checked against `walked`. Raises TQError with the file and reason.
void copyKeepingTime(const QString &root, const QString &source, const TWalkedFile &walked, const QString &target,
                     bool targetAbsent, const TCopyProgress &progress = {})
{
    const int in = OpenWalkedFile(root, source, walked);
    CopyOpenedFileStreamed(in, source, target, targetAbsent, progress, true);
}

// Whether a copy found in the site still stands for the source as the walk saw it (as it is now
// when no walk saw it): the same size and the same modification time (which every copy is given).
bool sameSizeAndTime(const TWalkedFile &walked, const QString &source, const QString &target)
{
    struct stat a {}, b {};
    if (walked.known) {
        a.st_size = walked.size;
        a.st_mtim.tv_sec = walked.mtimeSec;
        a.st_mtim.tv_nsec = walked.mtimeNsec;
    } else if (::stat(QFile::encodeName(source).constData(), &a) != 0) {
        return false;
    }
    if (::stat(QFile::encodeName(target).constData(), &b) != 0)
        return false;
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether two paths name the same file (a folder that ignores letter case shows one file under
// both names).
bool sameFile(const QString &a, const QString &b)
{
    struct stat x {}, y {};
    return ::stat(QFile::encodeName(a).constData(), &x) == 0 && ::stat(QFile::encodeName(b).constData(), &y) == 0
           && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

} // namespace

// A few threads that copy files in the order they were queued. The queue keeps every copy since
// the last Wait, so that Wait can hand back the outcome of each in order. After the first
// failure no further copy is started: a full disk ends the run at once.
class TVirtualMediaDataSauce::TCopyWorkers {
public:
    struct TJob {
        QString root;
        TWalkedFile walked;
        QString source;
        QString target;
        bool targetAbsent = false;
        qint64 size = 0;
        QString error; // set by the worker that copied it
        bool failed = false;
    };

    ~TCopyWorkers()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
        }
        m_work.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    // Queues a copy; false when no worker thread can be started (the caller copies inline).
    bool Add(const QString &root, const TWalkedFile &walked, const QString &source, const QString &target,
             bool targetAbsent, qint64 size)
    {
        if (m_threads.empty()) {
            const unsigned hardware = std::thread::hardware_concurrency();
            const unsigned count = std::clamp(hardware, 1u, 4u);
            try {
                for (unsigned i = 0; i < count; ++i)
                    m_threads.emplace_back([this] { run(); });
            } catch (const std::system_error &) {
                if (m_threads.empty())
                    return false;
            }
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_jobs.push_back(TJob{root, walked, source, target, targetAbsent, std::max<qint64>(0, size), QString(), false});
        }
        m_queuedFiles.fetch_add(1, std::memory_order_relaxed);
        m_queuedBytes.fetch_add(std::max<qint64>(0, size), std::memory_order_relaxed);
        m_work.notify_one();
        return true;
    }

    // Waits until every started copy is done and none is left to start (after a failure the rest
    // are dropped) and hands back the copies in queue order, `started` of them taken by a worker.
    // `tick` is called between rounds of a quarter second.
    std::deque<TJob> Wait(const std::function<void()> &tick, size_t &started)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        auto settled = [this] { return m_done == m_next && (m_failed || m_next == m_jobs.size()); };
        while (!settled()) {
            if (!tick) {
                m_idle.wait(guard, settled);
                break;
            }
            if (m_idle.wait_for(guard, std::chrono::milliseconds(250), settled))
                break;
            guard.unlock();
            tick();
            guard.lock();
        }
        std::deque<TJob> jobs;
        jobs.swap(m_jobs);
        started = m_next;
        m_next = 0;
        m_done = 0;
        m_failed = false;
        m_anyFailed.store(false, std::memory_order_relaxed);
        return jobs;
    }

    // A copy failed since the last Wait (read without the lock by the walk).
    bool Failed() const { return m_anyFailed.load(std::memory_order_relaxed); }
    void Counts(TCopyCounts &counts) const
    {
        counts.queuedFiles = m_queuedFiles.load(std::memory_order_relaxed);
        counts.queuedBytes = m_queuedBytes.load(std::memory_order_relaxed);
        counts.doneFiles = m_doneFiles.load(std::memory_order_relaxed);
        counts.doneBytes = m_doneBytes.load(std::memory_order_relaxed);
        counts.doneShare = m_doneShare.load(std::memory_order_relaxed);
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (true) {
            m_work.wait(guard, [this] { return m_stopping || (!m_failed && m_next < m_jobs.size()); });
            // Stopping drops the copies not yet started.
            if (m_stopping)
                return;
            // Elements of a deque stay where they are while others are added at its end.
            TJob &job = m_jobs[m_next++];
            guard.unlock();
            // The bytes and the share of the file counted so far: the counts grow with each piece
            // copied and never go back (a file that grew meanwhile counts as sized by the walk).
            qint64 countedBytes = 0;
            qint64 countedShare = 0;
            const auto counted = [&](qint64 bytes, qint64 share) {
                if (bytes > countedBytes) {
                    m_doneBytes.fetch_add(bytes - countedBytes, std::memory_order_relaxed);
                    countedBytes = bytes;
                }
                if (share > countedShare) {
                    m_doneShare.fetch_add(share - countedShare, std::memory_order_relaxed);
                    countedShare = share;
                }
            };
            const qint64 unit = TCopyCounts::kShareUnit;
            const TCopyProgress progress = [&](qint64 copied, qint64 size) {
                if (size <= 0)
                    return;
                // Until the copy is whole its share stays below one file.
                const qint64 share = std::min<qint64>(unit - 1, static_cast<qint64>(double(copied) / double(size) * double(unit)));
                counted(std::min(copied, job.size), share);
            };
            try {
                copyKeepingTime(job.root, job.source, job.walked, job.target, job.targetAbsent, progress);
            } catch (const std::exception &e) {
                job.error = QString::fromUtf8(e.what());
                job.failed = true;
            } catch (...) {
                job.failed = true;
            }
            if (!job.failed) {
                counted(job.size, unit);
                m_doneFiles.fetch_add(1, std::memory_order_relaxed);
            }
            guard.lock();
            if (job.failed) {
                m_failed = true;
                m_anyFailed.store(true, std::memory_order_relaxed);
            }
            ++m_done;
            if (m_done == m_next && (m_failed || m_next == m_jobs.size()))
                m_idle.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_work; // a copy is queued, or the workers stop
    std::condition_variable m_idle; // every copy to be made is done
    std::deque<TJob> m_jobs;
    size_t m_next = 0; // the first copy no worker has taken
    size_t m_done = 0;
    bool m_failed = false; // a copy failed: no further copy is started
    bool m_stopping = false;
    std::atomic<bool> m_anyFailed{false};
    std::atomic<qint64> m_queuedFiles{0}, m_queuedBytes{0}, m_doneFiles{0}, m_doneBytes{0}, m_doneShare{0};
    std::vector<std::thread> m_threads;
};

TVirtualMediaDataSauce::TVirtualMediaDataSauce() = default;

TVirtualMediaDataSauce::~TVirtualMediaDataSauce() = default;

TVirtualMediaDataSauce::TCopyCounts TVirtualMediaDataSauce::CopyCounts() const
{
    TCopyCounts counts;
    if (m_workers)
        m_workers->Counts(counts);
    return counts;
}

void TVirtualMediaDataSauce::FinishCopies(const std::function<void()> &tick)
{
    if (m_queued.empty())
        return;
    size_t started = 0;
    const std::deque<TCopyWorkers::TJob> jobs = m_workers->Wait(tick, started);
    std::vector<TQueuedCopy> queued;
    queued.swap(m_queued);
    m_pendingTargets.clear();
    const TCopyWorkers::TJob *failure = nullptr;
    for (size_t i = 0; i < queued.size() && i < jobs.size(); ++i) {
        const bool made = i < started && !jobs[i].failed;
        if (made)
            continue;
        // Not made (failed, or dropped after a failure): no longer taken for a copy.
        m_dirCache.NoteRemoved(queued[i].folder, queued[i].name);
        m_made.remove(jobs[i].target);
        if (jobs[i].failed && !failure)
            failure = &jobs[i];
    }
    if (failure) {
        const QString detail = copyDetail(failure->source, failure->error);
        logError(QString::fromUtf8(kMsgCopyFailed) + "\r\n" + detail);
        throw copyFailure(detail);
    }
}

int TVirtualMediaDataSauce::RemoveCopiesMade()
{
    try {
        FinishCopies();
    } catch (const std::exception &) {
        // The run already ends with its own failure; what was made is removed below.
    }
    int left = 0;
    for (auto it = m_made.constBegin(); it != m_made.constEnd(); ++it) {
        const QByteArray target = QFile::encodeName(it.key());
        if (::unlink(target.constData()) != 0 && errno != ENOENT)
            ++left;
    }
    m_made.clear();
    for (qsizetype i = m_madeFolders.size() - 1; i >= 0; --i)
        if (::rmdir(QFile::encodeName(m_madeFolders[i]).constData()) != 0 && errno != ENOENT)
            ++left;
    m_madeFolders.clear();
    m_dirCache.Clear();
    m_madeFolder.clear();
    m_targetFolder.clear();
    return left;
}

void TVirtualMediaDataSauce::makeFolder(const QString &parent, const QString &name)
{
    const QString folder = parent + QLatin1Char('/') + name;
    if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0) {
        const int error = errno;
        QFileInfo info(folder);
        if (error == EEXIST && info.isDir() && !info.isSymLink())
            return;
        throw TQError(QString::fromUtf8("フォルダを作成出来ません。") + "\r\n" + folder + "\r\n"
                      + QString::fromLocal8Bit(std::strerror(error)));
    }
    m_madeFolders.append(folder);
}

QString TVirtualMediaDataSauce::AddVirtualMediaFolder(const QString &path, int mediaNo, const QString &mediaRoot)
{
    return addEntry(path, mediaNo, mediaRoot, true, QString(), QString(), false);
}

QString TVirtualMediaDataSauce::AddVirtualMediaFile(const QString &path, int mediaNo, const QString &mediaRoot,
                                                    const QString &sizeText, const QString &dateText, bool mayDefer,
                                                    const QString &walkedPath, const TWalkedFile &walked)
{
    // Noted before any copy: the copy (now or after the user's choices) reads this file or stops.
    if (walked.known && !walkedPath.isEmpty())
        m_walked.insert(walkedKey(mediaRoot, dropLeadingBackslash(path)), TWalkedEntry{walkedPath, walked, mediaNo});
    return addEntry(path, mediaNo, mediaRoot, false, sizeText, dateText, mayDefer);
}

std::vector<std::pair<QString, TWalkedFile>> TVirtualMediaDataSauce::WalkedFiles(int mediaNo) const
{
    std::vector<std::pair<QString, TWalkedFile>> files;
    for (const TWalkedEntry &entry : m_walked)
        if (entry.mediaNo == mediaNo)
            files.emplace_back(entry.nativePath, entry.walked);
    // In path order, so that the first file named is the same from run to run.
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return files;
}

QString TVirtualMediaDataSauce::walkedKey(const QString &mediaRoot, const QString &relative)
{
    return withoutTrailingSeparators(QDir::cleanPath(mediaRoot)) + QLatin1Char('\n') + relative;
}

QString TVirtualMediaDataSauce::MediaFolderName(int mediaNo)
{
    const auto found = MediaFolders.constFind(mediaNo);
    if (found != MediaFolders.constEnd())
        return found.value();
    const int highest = Locations ? Locations->GetMaxMediaNo() : -1;
    const QString name = EditIntZeroInTo(qint64(mediaNo) + highest, 5);
    MediaFolders.insert(mediaNo, name);
    return name;
}

QString TVirtualMediaDataSauce::addEntry(const QString &path, int mediaNo, const QString &mediaRoot, bool isFolder,
                                         const QString &sizeText, const QString &dateText, bool mayDefer)
{
    if (!Active())
        LoadFromXML(QStringLiteral("<?xml version=\"1.0\" encoding=\"shift_jis\"?><virtualmedia></virtualmedia>"));
    TDomNode top = DocumentElement();
    if (top.IsNull() || top.NodeName() != QLatin1String("virtualmedia"))
        throw TQError(QString::fromUtf8("メディア情報のルート要素(virtualmedia)がありません。"));

    const QString number = QString::number(mediaNo);
    TDomNode media;
    for (const TDomNode &m : top.ChildElements(QStringLiteral("media"))) {
        if (m.GetAttribute(QStringLiteral("no")).compare(number, Qt::CaseInsensitive) == 0) {
            media = m;
            break;
        }
    }

    int localeId = 0;
    if (RegisterLocations)
        localeId = std::max(0, RegisterMedia(path, mediaNo, isFolder, mediaRoot));

    if (media.IsNull()) {
        QString loc;
        if (!SiteFolder.isEmpty() && (MediaFolders.contains(mediaNo) || CopyFiles))
            loc = withoutTrailingSeparators(QDir::cleanPath(SiteFolder)) + QLatin1Char('/')
                  + MediaFolderName(mediaNo) + QLatin1Char('/');
        media = top.AddElement(QStringLiteral("media"));
        media.SetAttribute(QStringLiteral("no"), number);
        media.SetAttribute(QStringLiteral("path"), mediaRoot);
        media.SetAttribute(QStringLiteral("loc"), loc);
    }

    // Files of the folder of the previous file start at that folder's entry.
    QString relative = dropLeadingBackslash(path);
    const QString folderText = folderPart(relative);
    TDomNode current = media;
    if (!isFolder && !m_lastFolderNode.IsNull() && m_lastFolderMedia == mediaNo
        && m_lastFolderNode.OwnerDocument() == DocumentNode()
        && folderText.compare(m_lastFolderText, Qt::CaseInsensitive) == 0) {
        current = m_lastFolderNode;
        relative = relative.mid(relative.lastIndexOf(QLatin1Char('\\')) + 1);
    }

    QString copyPath;
    m_lastCopyMade = false;
    if (!isFolder && (CopyFiles || (RegisterLocations && isXmlOrDtd(path)))) {
        // Index files are read right after the walk: they are always copied here.
        qint64 size = -1;
        bool sized = false;
        size = sizeText.toLongLong(&sized);
        copyPath = makeMediaFilePath(path, mediaRoot, mediaNo, mayDefer && !isXmlOrDtd(path), sized ? size : -1);
        if (mediaNo != 1 && isXmlOrDtd(path)) {
            const QString again = MakeMediaFilePath(path, mediaRoot, 1);
            if (!again.isEmpty())
                copyPath = again;
        }
    }
    const char *const copied = copyPath.isEmpty() ? "no" : "yes";

    // The new element has no attributes yet: each is added as it is, without looking for one of
    // its name first.
    auto append = [&](TDomNode parent, const QString &name, bool folder) {
        TDomNode entry = parent.AddElement(QStringLiteral("a"));
        const xmlNodePtr raw = entry.Raw();
        auto add = [raw](const char *attribute, const char *value) {
            if (!xmlNewProp(raw, reinterpret_cast<const xmlChar *>(attribute), reinterpret_cast<const xmlChar *>(value)))
                throw TQError(QStringLiteral("attribute \"%1\" could not be set").arg(QLatin1String(attribute)));
        };
        add("name", name.toUtf8().constData());
        add("type", folder ? "1" : "0");
        add("copy", copied);
        add("id", QByteArray::number(folder ? ++NextFolderId : localeId).constData());
        if (!folder) {
            add("s", sizeText.toUtf8().constData());
            add("t", dateText.toUtf8().constData());
        }
        add("f", "");
        return entry;
    };

    const QStringList names = relative.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        if (!last) {
            TDomNode found;
            for (const TDomNode &child : current.ChildElements(QStringLiteral("a"))) {
                if (child.GetAttribute(QStringLiteral("name")).compare(names[i], Qt::CaseInsensitive) == 0) {
                    found = child;
                    break;
                }
            }
            current = found.IsNull() ? append(current, names[i], true) : found;
            continue;
        }
        if (!isFolder) {
            m_lastFolderNode = current;
            m_lastFolderText = folderText;
            m_lastFolderMedia = mediaNo;
        }
        append(current, names[i], isFolder);
    }
    return copyPath;
}

QString TVirtualMediaDataSauce::MakeMediaFilePath(const QString &path, const QString &mediaRoot, int mediaNo, bool mayDefer,
                                                  qint64 size)
{
    return makeMediaFilePath(path, mediaRoot, mediaNo, mayDefer, size);
}

QString TVirtualMediaDataSauce::makeMediaFilePath(const QString &path, const QString &mediaRoot, int mediaNo,
                                                  bool mayDefer, qint64 size)
{
    m_lastCopyMade = false;
    // A copy that failed on a worker ends the run before anything more is copied.
    if (m_workers && m_workers->Failed())
        FinishCopies();
    const QString relative = dropLeadingBackslash(path);
    const QStringList names = relative.split(QLatin1Char('\\'));
    const bool storable = std::all_of(names.begin(), names.end(), IsStorableMediaName);
    if (!storable) {
        logError(QString::fromUtf8("コピー出来ないファイル名です。") + "\r\n" + path);
        return {};
    }
    if (SiteFolder.isEmpty()) {
        logError(QString::fromUtf8("現場フォルダが指定されていません。") + "\r\n" + path);
        return {};
    }
    const QString folderName = MediaFolderName(mediaNo);
    if (SiteFolder != m_mediumFolderSite || folderName != m_mediumFolderName || m_mediumFolder.isEmpty()) {
        m_mediumFolderSite = SiteFolder;
        m_mediumFolderName = folderName;
        m_mediumFolder = withoutTrailingSeparators(QDir::cleanPath(SiteFolder)) + QLatin1Char('/') + folderName;
    }
    const QString mediumFolder = m_mediumFolder;

    // The listing's word that an entry is a plain file spares looking at it again.
    using TEntryType = TCaseInsensitiveDirCache::TEntryType;
    TEntryType sourceType = TEntryType::Unknown;
    // The file the walk listed under this path is the one read; only a path no walk listed is
    // looked up on the medium, and must then be a plain file below its root.
    const auto walkedEntry = m_walked.constFind(walkedKey(mediaRoot, relative));
    const bool walkedSeen = walkedEntry != m_walked.constEnd();
    TWalkedFile walked = walkedSeen ? walkedEntry->walked : TWalkedFile{};
    const QString source =
        walkedSeen ? walkedEntry->nativePath : m_dirCache.ResolveStoredPath(mediaRoot, relative, &sourceType);
    if (walkedSeen)
        sourceType = walked.viaLink ? TEntryType::Link : TEntryType::File;
    else
        // A path no walk listed may lead through a folder link of the medium: it is opened where
        // it leads now, beneath the medium's root.
        walked.viaLink = sourceType == TEntryType::Link || relative.contains(QLatin1Char('\\'));
    const bool plainSource = sourceType == TEntryType::File;
    if (source.isEmpty() || (!plainSource && !QFileInfo(source).isFile()))
        throw copyFailure(QString::fromUtf8("コピー元のファイルがありません。") + "\r\n"
                          + withoutTrailingSeparators(mediaRoot) + QLatin1Char('/') + QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (!m_inside.IsInside(mediaRoot, source, plainSource))
        throw copyFailure(QString::fromUtf8("メディアの外を指すファイルはコピー出来ません。") + "\r\n" + source);

    // A file already there (in any letter case) may be the copy.
    const QString existing = m_dirCache.ResolveStoredPath(mediumFolder, relative);
    bool replace = false;
    if (!existing.isEmpty()) {
        const auto made = m_made.constFind(existing);
        if (made != m_made.constEnd()) {
            // Made by this run: the copy of the same source (any lookup of it), or the copy of a
            // letter-case twin, which takes a copy of its own under its own name below.
            if (made.value() == source)
                return existing;
            // The same name, or a file of another folder or medium: the first copy stays.
            const QFileInfo madeSource(made.value());
            if (QFileInfo(existing).fileName() == names.last() || madeSource.path() != QFileInfo(source).path())
                return existing;
            // The twin's copy must be on disk to tell a folder that ignores letter case.
            if (m_pendingTargets.contains(existing))
                FinishCopies();
        } else if (!QFileInfo(existing).isFile() || !IsPathInside(mediumFolder, existing)) {
            throw copyFailure(QString::fromUtf8("コピー先にファイル以外のものがあります。") + "\r\n" + existing);
        } else if (sameSizeAndTime(walked, source, existing)) {
            return existing;
        } else if (QFileInfo(existing).fileName() == names.last()) {
            replace = true; // a stale copy: replaced by the source's bytes
        }
    }

    // The target folder reuses existing folders whatever their letter case. The files of one
    // folder come one after another: the folder found for the previous file serves again.
    const QString folderText = folderPart(relative);
    QString folder = mediumFolder;
    const bool sameFolder = !m_targetFolder.isEmpty() && mediumFolder == m_madeFolder
                            && mediumFolder == m_targetFolderBase && folderText == m_targetFolderText;
    if (sameFolder) {
        folder = m_targetFolder;
    } else if (folder != m_madeFolder) {
        const QString site = withoutTrailingSeparators(QDir::cleanPath(SiteFolder));
        if (!QFileInfo(site).isDir() && !QDir().mkpath(site))
            throw copyFailure(QString::fromUtf8("フォルダを作成出来ません。") + "\r\n" + site);
        makeFolder(site, folderName);
    }
    m_madeFolder = mediumFolder;
    for (qsizetype i = 0; !sameFolder && i + 1 < names.size(); ++i) {
        QString found = m_dirCache.RealName(folder, names[i]);
        if (found.isEmpty()) {
            try {
                makeFolder(folder, names[i]);
            } catch (const TQError &e) {
                throw copyFailure(e.Message());
            }
            m_dirCache.NoteCreated(folder, names[i], TEntryType::Folder);
            found = names[i];
        }
        folder += QLatin1Char('/') + found;
    }
    m_targetFolderBase = mediumFolder;
    m_targetFolderText = folderText;
    m_targetFolder = folder;
    const QString target = folder + QLatin1Char('/') + names.last();
    // The target is no entry yet when its folder lists without it.
    const QString listed = m_dirCache.RealName(folder, names.last());
    const bool targetAbsent = listed.isEmpty();
    if (!m_inside.IsInside(mediumFolder, target, targetAbsent))
        throw copyFailure(QString::fromUtf8("コピー先がメディアのフォルダの外になります。") + "\r\n" + target);
    if (!replace && !existing.isEmpty() && listed != names.last() && sameFile(existing, target))
        // A site folder that ignores letter case cannot hold both twins.
        throw copyFailure(QString::fromUtf8("大文字と小文字だけが異なるファイルを区別して保存できません。") + "\r\n"
                          + m_made.value(existing, existing) + "\r\n" + source);
    if (mayDefer) {
        if (!m_workers)
            m_workers = std::make_unique<TCopyWorkers>();
        if (m_workers->Add(mediaRoot, walked, source, target, targetAbsent && !replace, size)) {
            m_pendingTargets.insert(target, m_queued.size());
            m_queued.push_back(TQueuedCopy{folder, names.last()});
            m_made.insert(target, source);
            m_dirCache.NoteCreated(folder, names.last(), TEntryType::File);
            m_lastCopyMade = true;
            return target;
        }
    }
    try {
        copyKeepingTime(mediaRoot, source, walked, target, targetAbsent && !replace);
    } catch (const std::exception &e) {
        const QString detail = copyDetail(source, QString::fromUtf8(e.what()));
        logError(QString::fromUtf8(kMsgCopyFailed) + "\r\n" + detail);
        throw copyFailure(detail);
    }
    m_made.insert(target, source);
    m_dirCache.NoteCreated(folder, names.last(), TEntryType::File);
    m_lastCopyMade = true;
    return target;
}

int TVirtualMediaDataSauce::RegisterMedia(const QString &path, int mediaNo, bool isFolder, const QString &mediaRoot)
{
    MediaFolders.remove(mediaNo);
    const QString name = MediaFolderName(mediaNo);
    if (!Locations)
        return -1;
    if (CopyFiles) {
        Locations->SetLocation(name, 1);
    } else if (RelativePaths) {
        const QString root = withoutTrailingSeparators(QDir::cleanPath(mediaRoot));
        const QString base = QDir::cleanPath(ProgramFolder);
        Locations->SetLocation(ProgramFolder.isEmpty() ? root : QDir(base).relativeFilePath(root), 0);
    } else {
        Locations->SetLocation(withoutTrailingSeparators(mediaRoot), 2);
    }
    QString folder = isFolder ? path : folderPart(path);
    while (folder.startsWith(QLatin1Char('\\')))
        folder.remove(0, 1);
    while (folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);
    return Locations->GetLocaleId(folder, name.toInt());
}

QString TVirtualMediaDataSauce::buildXPath(const QString &path, int mediaNo, const QString &delimiter) const
{
    QString xpath = QStringLiteral("/virtualmedia/media");
    if (mediaNo > 0)
        xpath += QStringLiteral("[@no=") + QString::number(mediaNo) + "]";
    QStringList parts;
    if (delimiter.isEmpty())
        parts << path;
    else if (SplitText(path, delimiter, parts) < 0)
        throw TQError(QString::fromUtf8("パスを分割出来ません。") + "\r\n" + path);
    for (const QString &part : parts)
        if (!part.isEmpty())
            xpath += QStringLiteral("/a[@name=") + XPathLiteral(part) + "]";
    return xpath;
}

TDomNodeList TVirtualMediaDataSauce::FindVirtualMediaNode(const QString &path, int mediaNo, const QString &delimiter)
{
    if (!Active() || DocumentElement().IsNull())
        return {};
    return SelectNodesCore(*this, DocumentNode(), buildXPath(path, mediaNo, delimiter));
}

TDomNode TVirtualMediaDataSauce::firstMatch(const QString &path, int mediaNo, const QString &delimiter)
{
    return FindVirtualMediaNode(path, mediaNo, delimiter).Item(0);
}

QString TVirtualMediaDataSauce::GetVirtualMediaValue(const QString &path, int mediaNo, const QString &delimiter)
{
    QString text;
    for (TDomNode node = firstMatch(path, mediaNo, delimiter); !node.IsNull(); node = node.ParentNode()) {
        if (node.NodeType() != TDomNodeType::Element)
            break;
        const QString name = node.NodeName();
        if (name == QLatin1String("a")) {
            text = node.GetAttribute(QStringLiteral("name")) + (text.isEmpty() ? QString() : delimiter) + text;
        } else if (name == QLatin1String("media")) {
            QString loc = node.GetAttribute(QStringLiteral("loc"));
            if (loc.size() > 1 && (loc.endsWith(QLatin1Char('/')) || loc.endsWith(QLatin1Char('\\'))))
                loc.chop(1);
            text = loc + delimiter + text;
        } else {
            break;
        }
    }
    return text;
}

QString TVirtualMediaDataSauce::GetVirtualMediaFilePath(const QString &path, int mediaNo, const QString &delimiter)
{
    QStringList names;
    TDomNode node = firstMatch(path, mediaNo, delimiter);
    for (; !node.IsNull() && node.NodeName() == QLatin1String("a"); node = node.ParentNode())
        names.prepend(node.GetAttribute(QStringLiteral("name")));
    if (node.IsNull() || node.NodeName() != QLatin1String("media") || names.isEmpty())
        return {};
    const QString loc = node.GetAttribute(QStringLiteral("loc"));
    if (loc.isEmpty() || !std::all_of(names.begin(), names.end(), IsStorableMediaName))
        return {};
    const QString found = ResolveStoredPath(loc, names.join(QLatin1Char('\\')));
    return !found.isEmpty() && IsPathInside(loc, found) ? found : QString();
}

void ForEachSelectedFile(const TVirtualMediaDataSauce &media, const std::function<void(const TDomNode &file)> &visit)
{
    std::function<void(const TDomNode &)> walk = [&](const TDomNode &node) {
        for (const TDomNode &a : node.ChildElements(QStringLiteral("a"))) {
            if (a.GetAttribute(QStringLiteral("f")) != QLatin1String("y"))
                continue;
            if (a.GetAttribute(QStringLiteral("type")) == QLatin1String("1"))
                walk(a);
            else
                visit(a);
        }
    };
    for (const TDomNode &m : media.DocumentElement().ChildElements(QStringLiteral("media")))
        walk(m);
}
