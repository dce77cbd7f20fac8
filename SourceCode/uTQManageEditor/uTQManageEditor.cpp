// The management data of one site: loading, listing, editing and saving SITE.XML and WORKINFO.XML.
#include "uTQManageEditor.h"

#include <QSet>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "uTQError.h"
#include "uTQManage.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

using namespace ManageEditor;

namespace {

// Backups kept per document of a site; older ones are removed after each save.
constexpr int kKeptBackups = 5;

// Removes all but the newest kKeptBackups "<yyyyMMddhhmmss><name>.bk" files of the folder.
void pruneBackups(const QDir &dir, const QString &name)
{
    // Only names ending in the document name plus ".bk" are listed, sorted by name; with a
    // 14-digit stamp in front, name order is also age order, oldest first.
    QStringList stamped;
    for (const QString &entry : dir.entryList({QStringLiteral("*") + name + QStringLiteral(".bk")}, QDir::Files, QDir::Name)) {
        // The stamp is the entry minus the document name and the three characters of ".bk" at its
        // end.
        const QString stamp = entry.left(entry.size() - name.size() - 3);
        // Only a stamp of exactly 14 decimal digits counts, the length Save writes with its
        // yyyyMMddhhmmss format; other files matching the pattern are left alone.
        bool digits = stamp.size() == 14;
        for (const QChar c : stamp)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (digits)
            stamped.append(entry);
    }
    // With the oldest first, entries are removed from the front until kKeptBackups remain: of 7
    // stamped backups, indices 0 and 1 go and the newest 5 stay; with 5 or fewer nothing is
    // removed. A failed removal is not reported.
    for (qsizetype i = 0; i + kKeptBackups < stamped.size(); ++i)
        QFile::remove(dir.filePath(stamped[i]));
}

// Attribute and element names shared by the XPath queries and DOM edits below.
const QString kName = QStringLiteral("name");
const QString kValue = QStringLiteral("value");
const QString kCode = QStringLiteral("code");
const QString kCount = QStringLiteral("count");
const QString kComment = QStringLiteral("comment");
const QString kGroup = QStringLiteral("group");
const QString kId = QStringLiteral("id");
const QString kMediaNo = QStringLiteral("mediano");
const QString kLf = QStringLiteral("lf");
const QString kSf = QStringLiteral("sf");

// Each id, name and caption spliced into an XPath string below passes through XPathLiteral here.
QString lit(const QString &text)
{
    return XPathLiteral(text);
}

// An lf whose code is "-1" or "-2" is a definition node: searches skip it, and level names are
// read only from such nodes.
bool isDefinition(const TDomNode &lf)
{
    const QString code = lf.GetAttribute(kCode);
    return code == QLatin1String("-1") || code == QLatin1String("-2");
}

// A new sf with the attributes of `model`, all empty but its name (a value attribute at least).
TDomNode emptyFieldLike(const TDomNode &model)
{
    // A shallow clone: the model's attributes without its children.
    TDomNode sf = model.CloneNode(false);
    // The name is kept so the clone belongs to the same field; every other attribute, code and
    // comment included, is blanked.
    for (const TDomNode &a : sf.Attributes()) {
        if (a.NodeName() != kName)
            sf.SetAttribute(a.NodeName(), QString());
    }
    if (!sf.HasAttribute(kValue))
        sf.SetAttribute(kValue, QString());
    return sf;
}

// Sets an attribute the node already has; a missing one is not created.
void setExisting(TDomNode node, const QString &name, const QString &value)
{
    // Edited cells are written through this, so an edit never adds an attribute, such as code,
    // that a node did not carry.
    if (node.HasAttribute(name))
        node.SetAttribute(name, value);
}

// The id part of a key: the text after the first ":"; without ":" empty, or the whole key.
QString keyId(const QString &key, bool wholeWithoutColon)
{
    // Example: "item:42" gives "42"; "42" gives "42" when wholeWithoutColon is set and an empty
    // string otherwise. Only the first colon splits, so "a:b:c" gives "b:c".
    const int colon = key.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return wholeWithoutColon ? key : QString();
    return key.mid(colon + 1);
}

int integerOrZero(const QString &text)
{
    // Text that ParseDecimalInt rejects counts as 0, so a missing or malformed code or count never
    // aborts a comparison or sum.
    int value = 0;
    return ParseDecimalInt(text, value) ? value : 0;
}

// The first child element holding `value` (and `code` when given), then the same search in each
// child's subtree, in order. Definition elements and their subtrees are never data.
TDomNode findHierarchyItem(const TDomNode &node, const QString &value, const QString &code)
{
    // A null start, such as a path step that found nothing, yields a null result without
    // searching.
    if (node.IsNull())
        return {};
    const QList<TDomNode> children = node.ChildElements();
    // Direct children are checked first, so a match one level down wins over a deeper one that
    // comes earlier in document order. An empty code matches any code.
    for (const TDomNode &child : children) {
        if (isDefinition(child))
            continue;
        if (child.GetAttribute(kValue) == value && (code.isEmpty() || child.GetAttribute(kCode) == code))
            return child;
    }
    // Only then is each non-definition child's subtree searched, recursively and in child order;
    // the first hit in that order is returned.
    for (const TDomNode &child : children) {
        if (isDefinition(child) || !child.HasChildNodes())
            continue;
        if (TDomNode found = findHierarchyItem(child, value, code))
            return found;
    }
    return {};
}

void collectLevels(const TDomNode &lf, QStringList &names)
{
    // Recursion stops at the first non-definition node, so data lf nodes and everything below them
    // add no level names.
    if (!isDefinition(lf))
        return;
    // Only "-2" definitions name a level, minus those excluded by this name or a ROOT comment;
    // "-1" definitions are passed through so their children are still visited.
    if (lf.GetAttribute(kCode) == QLatin1String("-2") && lf.GetAttribute(kName) != QStringLiteral("フォルダ階層")
        && lf.GetAttribute(kComment) != QLatin1String("ROOT"))
        names << lf.GetAttribute(kName);
    // Children are visited in document order, so names come out from the top level down each
    // definition branch.
    for (const TDomNode &child : lf.ChildElements(kLf))
        collectLevels(child, names);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TNameValueList
// ---------------------------------------------------------------------------------------------

int TNameValueList::IndexOfName(const QString &name) const
{
    // The first entry whose name matches without regard to case; -1 when none does, including on
    // an empty list.
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void TNameValueList::SetValue(const QString &name, const QString &value)
{
    // A name matching an existing entry in another letter case replaces that entry's value and
    // keeps its original spelling; otherwise a new entry goes at the end, so insertion order is
    // kept.
    const int index = IndexOfName(name);
    if (index >= 0)
        m_entries[index].second = value;
    else
        m_entries.append({name, value});
}

QString TNameValueList::Value(const QString &name) const
{
    // An unknown name gives an empty string, the same as an entry whose value is empty.
    const int index = IndexOfName(name);
    return index >= 0 ? m_entries.at(index).second : QString();
}

QString TNameValueList::NameAt(int index) const
{
    // Out-of-range indices give an empty string instead of failing.
    return index >= 0 && index < m_entries.size() ? m_entries.at(index).first : QString();
}

QString TNameValueList::ValueAt(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries.at(index).second : QString();
}

QStringList TNameValueList::Names() const
{
    QStringList names;
    for (const auto &entry : m_entries)
        names << entry.first;
    return names;
}

// ---------------------------------------------------------------------------------------------
// Free functions
// ---------------------------------------------------------------------------------------------

int GetLocateKind(const QString &value)
{
    // Prefixes are compared without regard to case; kind 0 is the data-folder prefix, 1 the
    // relative prefix, and 2 any other value, taken as a path as it stands.
    if (value.startsWith(kDataFolderPrefix, Qt::CaseInsensitive))
        return 0;
    if (value.startsWith(kRelativePrefix, Qt::CaseInsensitive))
        return 1;
    return 2;
}

QString SetLocatePrefix(const QString &value, int kind)
{
    // Whatever prefix the value carries is stripped first, so changing the kind replaces the
    // prefix instead of stacking a second one.
    QString rest = value;
    switch (GetLocateKind(value)) {
    case 0:
        rest = value.mid(kDataFolderPrefix.size());
        break;
    case 1:
        rest = value.mid(kRelativePrefix.size());
        break;
    default:
        break;
    }
    // Kind 2, or any other number, returns the bare rest without a prefix.
    if (kind == 0)
        return kDataFolderPrefix + rest;
    if (kind == 1)
        return kRelativePrefix + rest;
    return rest;
}

QStringList SplitTextLines(const QString &text)
{
    QStringList lines;
    QString line;
    // pending marks text after the last break; it is what keeps a final line that has no line
    // break of its own.
    bool pending = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // CR, LF and CR LF each end one line; a CR directly followed by LF is consumed as a single
        // break, so CR LF text gives no empty lines in between.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << line;
            line.clear();
            pending = false;
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            line += c;
            pending = true;
        }
    }
    // A trailing break adds no empty line: "a\nb\n" and "a\nb" both give ["a","b"], "a\n\nb" gives
    // ["a","","b"], and an empty text gives an empty list.
    if (pending)
        lines << line;
    return lines;
}

QString DecodeStoredLineBreaks(const QString &stored)
{
    // Each kStoredLineBreak in a stored value turns back into CR LF for display.
    QString text = stored;
    return text.replace(kStoredLineBreak, QStringLiteral("\r\n"));
}

QString EncodeStoredLineBreaks(const QString &text)
{
    QString joined;
    // Splitting first means the stored form does not depend on which of CR, LF or CR LF the edited
    // text used.
    for (const QString &line : SplitTextLines(text)) {
        if (!joined.isEmpty())
            joined += kStoredLineBreak;
        joined += line;
    }
    return joined;
}

QStringList CollectHierarchyLevelNames(const TDomNode &root)
{
    QStringList names;
    // The root and each following sibling are inspected; only lf elements are handed on, so text
    // and other sibling nodes are skipped.
    for (TDomNode lf = root; !lf.IsNull(); lf = lf.NextSibling()) {
        if (lf.NodeType() == TDomNodeType::Element && lf.NodeName() == kLf)
            collectLevels(lf, names);
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// TManageDataDomain: documents
// ---------------------------------------------------------------------------------------------

TManageDataDomain::TManageDataDomain(TManageDataDomainOptions options)
    : m_options(std::move(options)), m_site(std::make_shared<TSiteDataSauce>()),
      m_manage(std::make_shared<TCustomXmlDocument>())
{
}

// The callback fires only on a real change of state, so repeated edits while already modified do
// not notify again.
void TManageDataDomain::setModified(bool modified)
{
    const bool old = m_modified;
    m_modified = modified;
    if (old != modified && m_onModifiedChange)
        m_onModifiedChange(this);
}

TDomNodeList TManageDataDomain::selectSite(const QString &xpath) const
{
    // A query that throws, such as a malformed expression, becomes an empty list; callers then see
    // "not found" instead of an exception.
    try {
        return SelectNodesCore(*m_site, m_site->DocumentNode(), xpath);
    } catch (const std::exception &) {
        return {};
    }
}

TDomNodeList TManageDataDomain::selectManage(const QString &xpath) const
{
    try {
        return SelectNodesCore(*m_manage, m_manage->DocumentNode(), xpath);
    } catch (const std::exception &) {
        return {};
    }
}

TDomNode TManageDataDomain::freeInformationItem() const
{
    // An absent element gives a null node from Item(0), which each caller in this file checks.
    return selectManage(QStringLiteral("site/contents[@name=\"管理情報\"]/item[@name=\"任意情報\"]")).Item(0);
}

QString TManageDataDomain::contentsPath(const QString &contentsId, const QString &subId) const
{
    // Builds the top-level contents with contentsId, then, when subId is given, its child contents
    // with subId; an empty subId stops at the top level.
    QString path = QStringLiteral("site/contents[@id=") + lit(contentsId) + "]";
    if (!subId.isEmpty())
        path += QStringLiteral("/contents[@id=") + lit(subId) + "]";
    return path;
}

bool TManageDataDomain::Load(const QString &siteFolder)
{
    // The work runs at once on the caller's thread and is always reported finished.
    return LoadUsing(siteFolder, [](const std::function<void()> &work) {
        work();
        return true;
    });
}

bool TManageDataDomain::LoadUsing(const QString &siteFolder, const TBackgroundRun &run)
{
    // An empty folder or either file missing fails before anything is read, and the loaded site
    // stays as it was.
    if (siteFolder.isEmpty())
        return false;
    const QDir dir(siteFolder);
    const QString workPath = dir.filePath(QString::fromLatin1(kWorkInfoXmlName));
    const QString sitePath = dir.filePath(QString::fromLatin1(kSiteXmlName));
    if (!QFileInfo(workPath).isFile() || !QFileInfo(sitePath).isFile())
        return false;
    // Both documents are read into new objects and taken together, so a failed load never
    // leaves one site's SITE.XML beside another site's WORKINFO.XML. The reading touches only
    // these objects (shared with the work, which may outlive a load given up).
    struct TRead {
        std::shared_ptr<TSiteDataSauce> site = std::make_shared<TSiteDataSauce>();
        std::shared_ptr<TCustomXmlDocument> manage = std::make_shared<TCustomXmlDocument>();
        bool siteRead = false;
        QString manageError;
    };
    auto read = std::make_shared<TRead>();
    // The lambda captures copies of the paths and the shared read state, not this object, so it
    // stays valid if the runner lets it finish after LoadUsing has returned.
    const bool finished = run([read, sitePath, workPath] {
        // WORKINFO.XML is read only if SITE.XML loaded; a failed SITE.XML is a plain false with no
        // log entry.
        read->siteRead = read->site->Load(sitePath);
        if (!read->siteRead)
            return;
        try {
            read->manage->LoadOwnFile(workPath);
        } catch (const std::exception &e) {
            read->manageError = QString::fromUtf8(e.what());
            // An exception without a message still leaves a non-empty error, so the check after
            // the run sees the failure.
            if (read->manageError.isEmpty())
                read->manageError = QStringLiteral("?");
        }
    });
    // A run that did not finish counts as a failed load even if the reading later succeeds; its
    // results stay in the shared read object and are dropped.
    if (!finished || !read->siteRead)
        return false;
    if (!read->manageError.isEmpty()) {
        if (const auto log = RunningInfo())
            log->AddError(QStringLiteral("WORKINFO.XMLのロードに失敗しました。\r\n") + workPath + "\r\n" +
                          read->manageError);
        return false;
    }
    // A WORKINFO.XML without a root element is refused too, since the editing functions query from
    // that root.
    if (read->manage->DocumentElement().IsNull())
        return false;
    // Only here, after every check, does the domain switch to the new pair and folder and clear
    // the modified flag.
    m_site = read->site;
    m_manage = read->manage;
    // The folder is stored absolute and cleaned; resolving data-folder paths and limiting file
    // deletions both build on it.
    m_folder = QDir::cleanPath(QFileInfo(siteFolder).absoluteFilePath());
    setModified(false);
    return true;
}

bool TManageDataDomain::Save(const QString &siteFolder)
{
    m_lastMessage.clear();
    // Nothing loaded: there is nothing to write, and the files on disk stay as they are.
    if (siteFolder.isEmpty() || m_site->DocumentElement().IsNull() || m_manage->DocumentElement().IsNull())
        return false;
    // A clock given in the options replaces the system time for the backup stamp.
    const QDateTime now = m_options.clock ? m_options.clock() : QDateTime::currentDateTime();
    // Fourteen digits, the form pruneBackups accepts as a stamp.
    const QString stamp = now.toString(QStringLiteral("yyyyMMddhhmmss"));
    const QDir dir(siteFolder);
    const QString workPath = dir.filePath(QString::fromLatin1(kWorkInfoXmlName));
    const QString sitePath = dir.filePath(QString::fromLatin1(kSiteXmlName));
    // Backups of the files as they are now; a failed copy is not reported.
    if (QFileInfo(workPath).isFile())
        CopyFileReplace(workPath, dir.filePath(stamp + QString::fromLatin1(kWorkInfoXmlName) + ".bk"));
    if (QFileInfo(sitePath).isFile())
        CopyFileReplace(sitePath, dir.filePath(stamp + QString::fromLatin1(kSiteXmlName) + ".bk"));
    // Pruning follows the copies, so the backup just made counts among the kept ones.
    pruneBackups(dir, QString::fromLatin1(kWorkInfoXmlName));
    pruneBackups(dir, QString::fromLatin1(kSiteXmlName));
    try {
        // Both documents are written whole before either replaces its old file: a full disk
        // leaves the pair as it was.
        const std::unique_ptr<TQFileWriter> site = PrepareXmlPretty(*m_site, sitePath);
        const std::unique_ptr<TQFileWriter> manage = PrepareXmlPretty(*m_manage, workPath);
        // The prepared writers reach the final paths only on Commit; the site file is committed
        // first.
        site->Commit();
        manage->Commit();
    } catch (const std::exception &e) {
        // The reason is kept for the window that asked for the save.
        m_lastMessage = QString::fromUtf8(e.what());
        if (const auto log = RunningInfo())
            log->AddError(QStringLiteral("管理情報の保存に失敗しました。\r\n") + siteFolder + "\r\n" + m_lastMessage);
        return false;
    }
    // Only a complete save clears the modified flag; a failure leaves it set, so the changes still
    // count as unsaved.
    setModified(false);
    return true;
}

void TManageDataDomain::NotImplemented()
{
    // Always throws; nothing is returned.
    throw TQError(kNotImplemented);
}

// ---------------------------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------------------------

void TManageDataDomain::GetContentsList(TNameValueList *list)
{
    // A null list is a caller error and throws instead of giving an empty result.
    if (!list)
        throw TQError(kObjectRequired);
    list->Clear();
    // Whether a contents holds an item at all: the first one found answers (no count of them all).
    const TDomNodeList contents = selectSite(QStringLiteral("site/contents[descendant::item[1]]"));
    // Entries are keyed by each contents' value; two contents whose values match without regard to
    // case share one entry, and the later id wins.
    for (const TDomNode &node : contents.Nodes())
        list->SetValue(node.GetAttribute(kValue), node.GetAttribute(kId));
    // The three fixed entries go last, unless a contents value already matches one of their
    // captions, in which case that entry's id is replaced.
    list->SetValue(QStringLiteral("参照資料"), kReferenceContentsId);
    list->SetValue(QStringLiteral("管理"), kFreeInfoContentsId);
    list->SetValue(QStringLiteral("場所"), kLocationContentsId);
}

void TManageDataDomain::GetSubContentsList(TNameValueList *list)
{
    if (!list)
        throw TQError(kObjectRequired);
    list->Clear();
    // A repeated caption gets the list's count so far in brackets, so that no entry hides another.
    auto add = [list](const QString &caption, const QString &value) {
        QString name = caption;
        if (list->IndexOfName(name) >= 0)
            name = caption + "(" + QString::number(list->Count()) + ")";
        list->SetValue(name, value);
    };
    // The free-information contents has no sub-contents, so the list stays empty.
    if (m_contentsId == kFreeInfoContentsId)
        return;
    if (m_contentsId == kLocationContentsId) {
        // For the location contents the entries are the location groups, keyed by comment and
        // valued by media number.
        for (const TDomNode &group : selectSite(QStringLiteral("site/contents[@id=\"-1\"]/locategrp")).Nodes()) {
            QString name = group.GetAttribute(kComment);
            if (name.isEmpty())
                name = QStringLiteral("名称未定");
            const QString mediaNo = group.GetAttribute(kMediaNo);
            // A group without a media number cannot be addressed later by UpdateValue, so it is
            // left out.
            if (!mediaNo.isEmpty())
                add(name, mediaNo);
        }
        return;
    }
    const TDomNodeList subs =
        selectSite(contentsPath(m_contentsId, QString()) + "/contents[descendant::item[1]]");
    for (const TDomNode &sub : subs.Nodes())
        add(sub.GetAttribute(kValue), sub.GetAttribute(kId));
}

void TManageDataDomain::listNames(const QString &xpath)
{
    // m_itemNames and m_itemValues are filled in step and always have the same length;
    // GetItemNameAt reads both at the same index.
    m_itemNames.clear();
    m_itemValues.clear();
    // Looked up by hash: a site of many items must not compare every item with every tab.
    QSet<QString> names;
    QSet<std::pair<QString, QString>> pairs;
    for (const TDomNode &item : selectSite(xpath).Nodes()) {
        const QString name = item.GetAttribute(kName);
        const QString value = item.GetAttribute(kValue);
        // The first item of each name always becomes a tab, whatever its value.
        if (!names.contains(name)) {
            names.insert(name);
            pairs.insert({name, value});
            m_itemNames << name;
            m_itemValues << value;
            continue;
        }
        // Each distinct (name, value) pair is one tab, so that every item shows on a tab.
        if (name != QLatin1String("faile") && !pairs.contains({name, value})) {
            pairs.insert({name, value});
            m_itemNames << name;
            m_itemValues << value;
        }
    }
}

int TManageDataDomain::ListItemNames(const QString &contentsId, const QString &subId)
{
    // The current m_contentsId decides here: for free information and locations the count is 1 and
    // the name lists are left as they were.
    if (m_contentsId == kFreeInfoContentsId || m_contentsId == kLocationContentsId)
        return 1;
    listNames(contentsPath(contentsId, subId) + "/item");
    return static_cast<int>(m_itemNames.size());
}

int TManageDataDomain::ListChildItemNames(const QString &itemKey)
{
    // A key without a colon is used whole as the id; the children of every item with that id are
    // listed together.
    listNames(QStringLiteral("//item[@id=") + lit(keyId(itemKey, true)) + "]/item");
    return static_cast<int>(m_itemNames.size());
}

QString TManageDataDomain::GetItemNameAt(int n) const
{
    // n counts from 1; 0, negatives and numbers past the end give an empty string.
    if (n < 1 || n > m_itemNames.size())
        return {};
    const QString value = m_itemValues.at(n - 1);
    // The item's value is preferred as the caption; the name shows only when the value is empty.
    return value.isEmpty() ? m_itemNames.at(n - 1) : value;
}

TDomNode TManageDataDomain::GetHierarchyRoot(const QString &contentsId, const QString &subId)
{
    // Only the first lf directly under the contents; a null node when there is none.
    return selectSite(contentsPath(contentsId, subId) + "/lf").Item(0);
}

// ---------------------------------------------------------------------------------------------
// Stored paths
// ---------------------------------------------------------------------------------------------

QString TManageDataDomain::ResolveGroupFolder(const QString &groupValue) const
{
    switch (GetLocateKind(groupValue)) {
    case 0:
        // Data-folder values stand for the site folder of the last successful load.
        return m_folder;
    case 1: {
        // Against the base folder, whatever the process's current folder is.
        if (m_baseFolder.isEmpty())
            return {};
        // Example: base folder "C:/base" and rest "..\x\y" give "C:/x/y" once backslashes become
        // slashes and the path is cleaned.
        QString rest = groupValue.mid(kRelativePrefix.size());
        rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QDir::cleanPath(QDir(QDir::cleanPath(m_baseFolder)).absoluteFilePath(rest));
    }
    default: {
        // Absolute values are passed on with slashes only; they are neither cleaned nor checked.
        QString path = groupValue;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return path;
    }
    }
}

QString TManageDataDomain::ResolveLocaleFolder(const QString &groupValue, const QString &mediaNo,
                                               const QString &localeValue) const
{
    QString base;
    if (GetLocateKind(groupValue) == 0) {
        int number = 0;
        // A media number that is not a decimal integer, or is negative, gives no folder, as does a
        // domain with no site loaded.
        if (m_folder.isEmpty() || !ParseDecimalInt(mediaNo, number) || number < 0)
            return {};
        // The folder name is the media number formatted by EditIntZeroInTo with width 5, under the
        // site folder.
        base = m_folder + QLatin1Char('/') + EditIntZeroInTo(number, 5);
    } else {
        base = ResolveGroupFolder(groupValue);
    }
    // An empty base, such as a relative group with no base folder, gives no path.
    if (base.isEmpty())
        return {};
    return JoinStoredPath(base, localeValue);
}

QString TManageDataDomain::MakeRelativePath(const QString &path) const
{
    // Relative paths and an unset base folder are returned unchanged.
    if (m_baseFolder.isEmpty() || !QDir::isAbsolutePath(path))
        return path;
    // Example: base "C:/base" and path "C:/base/a/b" give "a\b"; the base itself gives an empty
    // string instead of ".".
    QString relative = QDir(QDir::cleanPath(m_baseFolder)).relativeFilePath(QDir::cleanPath(path));
    if (relative == QLatin1String("."))
        relative.clear();
    return relative.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString TManageDataDomain::ResFilePath(const TDomNode &res) const
{
    // A res names its file by name and its location by localeid; either empty means no path.
    const QString localeId = res.GetAttribute(QStringLiteral("localeid"));
    const QString name = res.GetAttribute(kName);
    if (localeId.isEmpty() || name.isEmpty())
        return {};
    const TDomNode locale =
        selectSite(QStringLiteral("site/contents[@id=\"-1\"]/locategrp/locale[@id=") + lit(localeId) + "]").Item(0);
    if (locale.IsNull())
        return {};
    // The locale's parent is its location group; the group's value gives the kind and its mediano
    // the medium folder.
    const TDomNode group = locale.ParentNode();
    const QString groupValue = group.GetAttribute(kValue);
    // Only files the system copied into its own medium folders are ever deleted.
    if (GetLocateKind(groupValue) != 0)
        return {};
    const QString folder = ResolveLocaleFolder(groupValue, group.GetAttribute(kMediaNo), locale.GetAttribute(kValue));
    if (folder.isEmpty())
        return {};
    return JoinStoredPath(folder, name);
}

QString TManageDataDomain::MaxCurrentCode(const QString &contentsId, const QString &subId) const
{
    const QString base = contentsPath(contentsId, subId);
    int best = 0;
    // Only the current fields of the direct items count; their highest code is the starting point.
    for (const TDomNode &sf : selectSite(base + "/item/sf[@name=\"current\"]").Nodes())
        best = std::max(best, integerOrZero(sf.GetAttribute(kCode)));
    // No positive current code, such as no items or codes that are not numbers, means there is no
    // code to hand out: an empty string.
    if (best <= 0)
        return {};
    // A new node must not share a code with an existing node or the items of another node.
    for (const TDomNode &lf : selectSite(base + "/lf/descendant-or-self::lf").Nodes())
        best = std::max(best, integerOrZero(lf.GetAttribute(kCode)));
    // Example: current codes 3 and 7 with lf codes up to 9 give "10".
    return QString::number(best + 1);
}

// ---------------------------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------------------------

bool TManageDataDomain::AddFreeInformation(const QString &contentsId, const QString &, const QString &,
                                           const QString &, int)
{
    m_lastMessage.clear();
    if (contentsId != kFreeInfoContentsId)
        return false;
    try {
        TDomNode item = freeInformationItem();
        if (item.IsNull())
            return false;
        QString name;
        // The first free number wins: with "(1)" and "(3)" taken, the new field is "(2)".
        for (int n = 1;; ++n) {
            name = QStringLiteral("新規情報(") + QString::number(n) + ")";
            if (item.SelectNodes(QStringLiteral("sf[@name=") + lit(name) + "]").Length() == 0)
                break;
        }
        // Created in the WORKINFO.XML document; code, value and comment start empty, and the user
        // group is what lets DeleteFreeInformation remove it later.
        TDomNode sf = m_manage->CreateElement(kSf);
        sf.SetAttribute(kName, name);
        sf.SetAttribute(kCode, QString());
        sf.SetAttribute(kValue, QString());
        sf.SetAttribute(kComment, QString());
        sf.SetAttribute(kGroup, kUserGroup);
        item.AppendChild(sf);
        // The new entry must reach the disk like every other change.
        setModified(true);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TManageDataDomain::DeleteFreeInformation(const QString &contentsId, const QString &, const QString &,
                                              const QString &name, int)
{
    m_lastMessage.clear();
    if (contentsId != kFreeInfoContentsId)
        return false;
    try {
        TDomNode item = freeInformationItem();
        if (item.IsNull())
            return false;
        TDomNode target;
        // Only the first sf of that name is a candidate; a later sf with the same name is never
        // reached.
        for (const TDomNode &sf : item.ChildElements(kSf)) {
            if (sf.GetAttribute(kName) == name) {
                target = sf;
                break;
            }
        }
        if (target.IsNull())
            return false;
        // Fields of the system group are refused and the reason stays in m_lastMessage; fields of
        // other groups are removed.
        if (target.GetAttribute(kGroup) == kSystemGroup) {
            m_lastMessage = kCannotDelete;
            return false;
        }
        item.RemoveChild(target);
        setModified(true);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void TManageDataDomain::deleteResFiles(const TDomNode &node)
{
    QStringList paths;
    // Every res in the subtree, at any depth, is resolved before any file is touched.
    for (const TDomNode &res : node.SelectNodes(QStringLiteral(".//res")).Nodes())
        paths << ResFilePath(res);
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        // The copied file as stored (its name may differ in letter case from the document).
        QString real = path;
        // When the path as built does not exist, NormalizeLongPath is asked for the stored form;
        // an empty answer skips the file.
        if (!QFileInfo(real).exists() && !QFileInfo(real).isSymLink())
            real = NormalizeLongPath(path);
        if (real.isEmpty())
            continue;
        const QFileInfo info(real);
        // Folders are never removed; a link is removed as a link.
        if (info.isDir() && !info.isSymLink())
            continue;
        // Only files under the loaded site folder are removed, whatever the resolved path says.
        if (!IsPathInside(m_folder, real))
            continue;
        // A failed removal is not reported; the callers remove the node regardless.
        QFile::remove(real);
    }
}

bool TManageDataDomain::DeleteItem(const QString &itemKey)
{
    m_lastMessage.clear();
    // A key without a colon gives an empty id and is refused before any search.
    const QString id = keyId(itemKey, false);
    if (id.isEmpty())
        return false;
    try {
        // Only the first item with this id anywhere in SITE.XML is deleted.
        TDomNode item = selectSite(QStringLiteral("//item[@id=") + lit(id) + "]").Item(0);
        if (item.IsNull())
            return false;
        // Files go first, while their res nodes are still in the document to be resolved.
        deleteResFiles(item);
        item.ParentNode().RemoveChild(item);
        setModified(true);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TManageDataDomain::DeleteReferenceFolder(const QString &contentsId, const QString &subId)
{
    m_lastMessage.clear();
    if (contentsId != kReferenceContentsId || subId.isEmpty())
        return false;
    try {
        // Only sub-contents directly under this top-level contents are searched; the first with
        // subId is taken.
        TDomNode contents = selectSite(QStringLiteral("site/contents[@id=\"6\"]")).Item(0);
        if (contents.IsNull())
            return false;
        TDomNode sub;
        for (const TDomNode &child : contents.ChildElements(QStringLiteral("contents"))) {
            if (child.GetAttribute(kId) == subId) {
                sub = child;
                break;
            }
        }
        if (sub.IsNull())
            return false;
        deleteResFiles(sub);
        contents.RemoveChild(sub);
        setModified(true);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void TManageDataDomain::UpdateValue(const QString &rowKey, const QString &caption, int, const QString &code,
                                    const QString &value)
{
    m_lastMessage.clear();
    try {
        QString kind = QStringLiteral("item");
        // A key without a colon is an item id; the "sf", "locategrp" and "locale" prefixes pick
        // the other row kinds.
        QString id = rowKey;
        const int colon = rowKey.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            kind = rowKey.left(colon);
            id = rowKey.mid(colon + 1);
        }
        TDomNodeList nodes;
        QString attribute;
        QString text = value;
        if (kind == QLatin1String("sf")) {
            const TDomNode item = freeInformationItem();
            if (item.IsNull())
                return;
            // Free-information rows are addressed by field name, not by id.
            nodes = item.SelectNodes(QStringLiteral("sf[@name=") + lit(id) + "]");
            if (caption == QStringLiteral("項目")) {
                attribute = kName;
            } else if (caption == QStringLiteral("内容")) {
                attribute = kValue;
                text = EncodeStoredLineBreaks(value);
            } else {
                return;
            }
        } else if (kind == QLatin1String("locategrp")) {
            nodes = selectSite(QStringLiteral("site/contents[@id=\"-1\"]/locategrp[@mediano=") + lit(id) + "]");
            if (nodes.Length() == 0)
                return;
            // With several groups of this media number, the last one's value decides the prefix
            // written to all of them.
            const QString groupValue = nodes.Item(nodes.Length() - 1).GetAttribute(kValue);
            if (caption == QStringLiteral("場所")) {
                attribute = kValue;
                switch (GetLocateKind(groupValue)) {
                case 0:
                    // The typed path gets the prefix kind the group already has; for a relative
                    // group an absolute path is first made relative to the base folder, and for an
                    // absolute group the text is stored as typed.
                    text = kDataFolderPrefix + value;
                    break;
                case 1:
                    text = kRelativePrefix + MakeRelativePath(value);
                    break;
                default:
                    break;
                }
            } else if (caption == QStringLiteral("設定")) {
                int kindOfSetting = -1;
                if (value == QStringLiteral("データフォルダ"))
                    kindOfSetting = 0;
                else if (value == QStringLiteral("相対パス"))
                    kindOfSetting = 1;
                else if (value == QStringLiteral("絶対パス"))
                    kindOfSetting = 2;
                if (kindOfSetting < 0)
                    return; // no setting word: nothing to choose a prefix by
                attribute = kValue;
                // The rest of the current value is kept; only its prefix changes to the chosen
                // kind.
                text = SetLocatePrefix(groupValue, kindOfSetting);
            } else if (caption == QStringLiteral("コメント")) {
                attribute = kComment;
            } else {
                return;
            }
        } else if (kind == QLatin1String("locale")) {
            // With no matching locale, nodes stays empty and nothing is written.
            nodes = selectSite(QStringLiteral("site/contents[@id=\"-1\"]/locategrp/locale[@id=") + lit(id) + "]");
            if (caption == QStringLiteral("場所"))
                attribute = kValue;
            else if (caption == QStringLiteral("コメント"))
                attribute = kComment;
            else
                return;
        } else {
            // For plain item rows the caption is the field name, and each sf of that name holds
            // one value of the field.
            nodes = selectSite(QStringLiteral("//item[@id=") + lit(id) + "]/sf[@name=" + lit(caption) + "]");
            attribute = kValue;
            // The line count is taken before the nodes are known, so it sets both a new field's
            // size and the growth of an existing one.
            const int lineCount = static_cast<int>(SplitTextLines(text).size());
            if (nodes.Length() == 0) {
                // The grid shows a column for every field of its first row, so a row may lack one.
                nodes = addItemField(id, caption, lineCount);
                if (nodes.Length() == 0)
                    return; // refused: m_lastMessage names the field
            } else if (lineCount > nodes.Length()) {
                // More lines than values: the field takes one more value per extra line, after its
                // last one, so that no typed line is dropped.
                const TDomNode last = nodes.Item(nodes.Length() - 1);
                TDomNode item = last.ParentNode();
                const TDomNode next = last.NextSibling();
                // Each new field goes before the same next sibling, so they land in order after
                // the last value. Example: two values and four lines add two empty fields right
                // after the second value.
                for (int n = nodes.Length(); n < lineCount; ++n) {
                    if (next.IsNull())
                        item.AppendChild(emptyFieldLike(last));
                    else
                        item.InsertBefore(emptyFieldLike(last), next);
                }
                // The query is run again so the new fields appear in document order with the old
                // ones.
                nodes = selectSite(QStringLiteral("//item[@id=") + lit(id) + "]/sf[@name=" + lit(caption) + "]");
            }
        }
        // One line per node: a multi-valued field keeps one value per line of the edited cell.
        const QStringList lines = SplitTextLines(text);
        for (int i = 0; i < nodes.Length(); ++i) {
            TDomNode node = nodes.Item(i);
            // Line i goes to node i; nodes past the last line are cleared, and lines past the last
            // node are dropped. A node lacking the attribute stays unchanged.
            setExisting(node, attribute, i < lines.size() ? lines.at(i) : QString());
            // A non-empty code goes to every node that has a code attribute; an empty code leaves
            // codes as they are.
            if (!code.isEmpty())
                setExisting(node, kCode, code);
            // The domain is marked modified only when at least one node was visited, so a key that
            // matched nothing changes nothing.
            setModified(true);
        }
    } catch (const std::exception &e) {
        // A failed write leaves what was written so far; the caller is told it failed.
        m_lastMessage = QStringLiteral("「%1」を書き込めませんでした。\r\n").arg(caption) + QString::fromUtf8(e.what());
    }
}

TDomNodeList TManageDataDomain::addItemField(const QString &id, const QString &field, int lines)
{
    const TDomNodeList items = selectSite(QStringLiteral("//item[@id=") + lit(id) + "]");
    if (items.Length() == 0) {
        m_lastMessage = QStringLiteral("項目「%1」を書き込む管理項目(%2)が見つかりません。").arg(field, id);
        return {};
    }
    // An item may carry a field that another item of the same name carries; the first such
    // field is the model of the new one (its attributes, emptied).
    QList<TDomNode> models;
    // Every model is found before anything is inserted, so one item whose name has no such field
    // anywhere refuses the whole call and leaves the document untouched.
    for (const TDomNode &item : items.Nodes()) {
        const TDomNode model = selectSite(QStringLiteral("//item[@name=") + lit(item.GetAttribute(kName))
                                          + "]/sf[@name=" + lit(field) + "]")
                                   .Item(0);
        if (model.IsNull()) {
            m_lastMessage = QStringLiteral("項目「%1」は「%2」には設定できません。").arg(field, item.GetAttribute(kName));
            return {};
        }
        models << model;
    }
    for (int i = 0; i < items.Length(); ++i) {
        TDomNode item = items.Item(i);
        // After the item's last field, before its files and child items.
        const QList<TDomNode> fields = item.ChildElements(kSf);
        const QList<TDomNode> children = item.ChildElements();
        // Insertion point: right after the last sf; with no sf, before the first child element;
        // with no children, at the end.
        const TDomNode before = !fields.isEmpty() ? fields.last().NextSibling()
                                : !children.isEmpty() ? children.first()
                                                      : TDomNode();
        // At least one field is added even for an empty value, so the caller always gets a node to
        // write into; otherwise one per line.
        for (int n = 0; n < std::max(1, lines); ++n) {
            if (before.IsNull())
                item.AppendChild(emptyFieldLike(models.at(i)));
            else
                item.InsertBefore(emptyFieldLike(models.at(i)), before);
        }
    }
    // Queried again so the caller sees the new fields together with any existing ones in document
    // order.
    return selectSite(QStringLiteral("//item[@id=") + lit(id) + "]/sf[@name=" + lit(field) + "]");
}

bool TManageDataDomain::updateHierarchyCount(TDomNode node, bool last, int countMode, const QString &value)
{
    // Mode 0 adds one on every node of the path and mode 1 subtracts one; modes 3 and 4 do so only
    // at the last node; any other mode, such as 2, leaves counts alone.
    int delta = 0;
    switch (countMode) {
    case 0:
        delta = 1;
        break;
    case 1:
        delta = -1;
        break;
    case 3:
        delta = last ? 1 : 0;
        break;
    case 4:
        delta = last ? -1 : 0;
        break;
    default:
        break;
    }
    bool changed = false;
    if (delta != 0 && node.HasAttribute(kCount)) {
        // A count never goes below zero (counts may already be off after deletions).
        const int count = std::max(0, integerOrZero(node.GetAttribute(kCount)) + delta);
        node.SetAttribute(kCount, QString::number(count));
        setModified(true);
        changed = true;
    }
    // A new value applies only to the last node of the path; an empty value never clears it.
    if (last && !value.isEmpty()) {
        node.SetAttribute(kValue, value);
        setModified(true);
        changed = true;
    }
    return changed;
}

void TManageDataDomain::editHierarchy(const QString &contentsId, const QString &subId, const QString &operation,
                                      int countMode, const QString &codeOrName, const QString &value,
                                      const QStringList &path)
{
    m_lastMessage.clear();
    // m_pathValues is rebuilt on every call and handed to the callbacks, which see the path as far
    // as it has been walked.
    m_pathValues.clear();
    const bool add = operation == QLatin1String("add");
    const bool remove = operation == QLatin1String("remove");
    const bool update = operation == QLatin1String("update");
    // The new node takes the next free code from MaxCurrentCode, computed before it is added, and
    // the level name passed in as its name.
    auto appendNode = [&](TDomNode parent) {
        const QString code = MaxCurrentCode(contentsId, subId);
        TDomNode lf = m_site->CreateElement(kLf);
        lf.SetAttribute(kName, codeOrName);
        lf.SetAttribute(kCode, code);
        lf.SetAttribute(kValue, value);
        lf.SetAttribute(kCount, QStringLiteral("0"));
        lf.SetAttribute(kComment, QStringLiteral("後から追加"));
        parent.AppendChild(lf);
        setModified(true);
        if (m_onAdd)
            m_onAdd(this, m_pathValues);
    };
    try {
        const TDomNodeList roots = selectSite(contentsPath(contentsId, subId) + "/lf");
        // Each root lf of the contents is walked with the same path, so an edit can apply under
        // more than one root.
        for (const TDomNode &root : roots.Nodes()) {
            // The root's name opens the path values; each later step adds the found node's value.
            m_pathValues << root.GetAttribute(kName);
            TDomNode node = root;
            for (int i = 0; i < path.size(); ++i) {
                // Each step searches the previous node's whole subtree, so an element may match
                // below a skipped level. Adding ignores codes, update filters by the code given,
                // and remove passes an empty code, which matches any code.
                node = findHierarchyItem(node, path.at(i), add ? QString() : codeOrName);
                // A step that finds nothing ends this root's walk; count changes from earlier
                // steps stay.
                if (node.IsNull())
                    break;
                m_pathValues << node.GetAttribute(kValue);
                const bool last = i == path.size() - 1;
                // Update visits every node along the path, changing counts by mode, and sets only
                // the last one's value.
                if (update) {
                    if (updateHierarchyCount(node, last, countMode, value) && m_onValueChange)
                        m_onValueChange(this, node, codeOrName, m_pathValues);
                } else if (remove && last) {
                    // The node found may lie deeper than one level below the previous one.
                    node.ParentNode().RemoveChild(node);
                    setModified(true);
                    if (m_onRemove)
                        m_onRemove(this, m_pathValues);
                } else if (add && last) {
                    appendNode(node);
                }
            }
        }
        // An add with an empty path appends under the first root only, and only when one exists.
        if (add && path.isEmpty() && roots.Length() > 0)
            appendNode(roots.Item(0));
    } catch (const std::exception &) {
        // Nothing is reported; changes made before the failure stay.
    }
}

void TManageDataDomain::AddHierarchyItem(const QString &contentsId, const QString &subId, const QString &levelName,
                                         const QString &value, const QStringList &path)
{
    // Mode 2 changes no count; the new node's own count starts at 0.
    editHierarchy(contentsId, subId, QStringLiteral("add"), 2, levelName, value, path);
}

void TManageDataDomain::RemoveHierarchyItem(const QString &contentsId, const QString &subId, const QStringList &path)
{
    // No code is given, so each path step matches by value alone.
    editHierarchy(contentsId, subId, QStringLiteral("remove"), 2, QString(), QString(), path);
}

void TManageDataDomain::UpdateHierarchyItem(const QString &contentsId, const QString &subId, int countMode,
                                            const QString &code, const QString &value, const QStringList &path)
{
    // code filters every path step and is passed on to the value-change callback.
    editHierarchy(contentsId, subId, QStringLiteral("update"), countMode, code, value, path);
}

IManageDataDomainPtr CreateManageDataDomain(TManageDataDomainOptions options)
{
    // Returns a new domain through its interface pointer; nothing is loaded until Load or
    // LoadUsing succeeds.
    return std::make_shared<TManageDataDomain>(std::move(options));
}
