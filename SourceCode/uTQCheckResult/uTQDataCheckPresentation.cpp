// The check-result viewer's presentation: trees, grid rows and the XML pane.
#include "uTQDataCheckPresentation.h"

#include <QFileInfo>
#include <QHash>

#include "uTCadCheckResults.h"
#include "uTQError.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"
#include "uTQXslt.h"

namespace {

// Shows an element with its descendants and texts, without the error elements "e" and without the
// check's bookkeeping attributes "o", "t" and "chkid".
const char *const kStripStylesheet = R"XSL(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" version="1.0" encoding="Shift_JIS" indent="yes"/>
  <xsl:template match="/">
    <xsl:apply-templates/>
  </xsl:template>
  <xsl:template match="@*[name()!='o' and name()!='t' and name()!='chkid'] | *[name()!='e']">
    <xsl:copy>
      <xsl:apply-templates select="@*[name()!='o' and name()!='t' and name()!='chkid'] | *[name()!='e'] | text()"/>
    </xsl:copy>
  </xsl:template>
</xsl:stylesheet>
)XSL";

// This and the next string list the letters in the same order, so translate() in GroupXPath maps
// each capital letter to its lowercase letter.
const char *const kUpperAscii = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char *const kLowerAscii = "abcdefghijklmnopqrstuvwxyz";

// Only A to Z are lowered. Every other character, full-width letters included, is kept as it is.
// This matches the translate() in GroupXPath, which folds only these 26 letters, so both sides of
// the comparison are folded alike.
QString lowerAscii(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return out;
}

// A decimal integer of a count text; 0 when it is not one.
int countValue(const QString &text)
{
    // The value is left at 0 when ParseStrictInt rejects the text.
    int value = 0;
    return ParseStrictInt(text, value) ? value : 0;
}

} // namespace

// --- Free helpers --------------------------------------------------------------------------------

QString NodeAttribute(const TDomNode &node, const QString &name)
{
    // A null node gives an empty text, and any exception from GetAttribute is swallowed into an
    // empty text as well. Callers cannot tell a missing attribute from a failed read.
    try {
        return node.IsNull() ? QString() : node.GetAttribute(name);
    } catch (...) {
        return {};
    }
}

QList<TErrorGroup> GroupErrors(const TDomNode &manage)
{
    // Groups keep the order of first appearance and the spelling seen first. Names are matched
    // without regard to case. Children with gp values "A", "a" and "B" give A(2) and B(1);
    // children without gp form a group whose name is empty.
    QList<TErrorGroup> groups;
    for (const TDomNode &child : manage.ChildElements()) {
        const QString gp = NodeAttribute(child, QStringLiteral("gp"));
        bool found = false;
        for (TErrorGroup &g : groups)
            if (g.Name.compare(gp, Qt::CaseInsensitive) == 0) {
                ++g.Count;
                found = true;
                break;
            }
        if (!found)
            groups.append({gp, 1});
    }
    return groups;
}

// The name a check-list entry is shown by: its management item, or the file itself where it names
// none (a delivered file the import did not take in).
QString ManageName(const TDomNode &manage)
{
    // An empty "m" attribute falls back to the "file" attribute.
    const QString m = NodeAttribute(manage, QStringLiteral("m"));
    return m.isEmpty() ? NodeAttribute(manage, QStringLiteral("file")) : m;
}

QString GroupXPath(const QString &groupName)
{
    // The filter selects the "e" children whose gp attribute, with ASCII capitals folded, equals
    // the folded group name. For "Abc", the name is compared as the XPathLiteral of "abc".
    return QStringLiteral("e[translate(@gp,'%1','%2')=%3]")
        .arg(QLatin1String(kUpperAscii), QLatin1String(kLowerAscii), XPathLiteral(lowerAscii(groupName)));
}

QString CadFileNameText(const TCadFile &file, const QString &suffix)
{
    // The suffix is appended to the name part before it replaces "%s" in the unchecked or
    // not-target text. Any other state shows the name with its suffix alone.
    const QString name = ExtractNamePart(file.FilePath) + suffix;
    switch (file.ChkState) {
    case TCadFile::StateUnchecked:
        return QString(CheckResultText::Unchecked).replace(QStringLiteral("%s"), name);
    case TCadFile::StateNotTarget:
        return QString(CheckResultText::NotTarget).replace(QStringLiteral("%s"), name);
    default:
        return name;
    }
}

// --- TDataCheckPresentation ----------------------------------------------------------------------

TDataCheckPresentation::TDataCheckPresentation(IDataCheckViewOwner *form) : m_form(form) {}

TDataCheckPresentation::~TDataCheckPresentation() = default;

QList<TGridColumn> TDataCheckPresentation::Layout(TGridMode mode)
{
    // These widths are starting widths only. AddRow widens a column whose values need more room.
    const Qt::Alignment L = Qt::AlignLeft, R = Qt::AlignRight, C = Qt::AlignHCenter;
    switch (mode) {
    case gmSummary:
        return {{QStringLiteral("管理項目"), 150, L}, {QStringLiteral("区分"), 200, L},
                {QStringLiteral("エラー数"), 100, R}, {QStringLiteral("エラー数合計"), 100, R}};
    case gmErrors:
        return {{QStringLiteral("No"), 50, C},         {QStringLiteral("項目名"), 100, L},
                {QStringLiteral("内容"), 100, L},       {QStringLiteral("エラー内容"), 100, L},
                {QStringLiteral("エラー要因"), 100, L}, {QStringLiteral("修正候補"), 200, L}};
    case gmCadSummary:
        return {{QStringLiteral("No"), 50, C},          {QStringLiteral("管理項目名"), 100, L},
                {QStringLiteral("ファイル名"), 100, L}, {QStringLiteral("エラー総数"), 80, R},
                {QStringLiteral("用紙"), 80, R},        {QStringLiteral("輪郭と余白"), 80, R},
                {QStringLiteral("線種と線厚"), 80, R},  {QStringLiteral("文字"), 80, R},
                {QStringLiteral("レイヤー"), 80, R}};
    case gmCadRecords:
        return {{QStringLiteral("検査 No"), 80, C},    {QStringLiteral("エラー総数"), 80, R},
                {QStringLiteral("用紙"), 80, R},       {QStringLiteral("輪郭と余白"), 80, R},
                {QStringLiteral("線種と線厚"), 80, R}, {QStringLiteral("文字"), 80, R},
                {QStringLiteral("レイヤー"), 80, R}};
    }
    // A mode outside the switch gives no columns.
    return {};
}

IDataObjPtr TDataCheckPresentation::GetItem(int index) const
{
    // An index outside the list, including -1, gives null.
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

int TDataCheckPresentation::addItem(const TDomNode &node, const QString &xpath)
{
    // The returned index is the item's position in the list. Tree nodes store it as their Data
    // value, and GetItem resolves it later.
    m_items.append(std::make_shared<TDataObj>(node, xpath));
    return static_cast<int>(m_items.size()) - 1;
}

void TDataCheckPresentation::setGridMode(TGridMode mode)
{
    m_gridMode = mode;
    // The action that removes CAD history is enabled only while the grid shows one file's records.
    if (m_form)
        m_form->SetRemoveCadHistoryEnabled(mode == gmCadRecords);
}

QString TDataCheckPresentation::GetWorkNameTitle() const
{
    // When the check list names no title, the default title is used.
    return m_workNameTitle.isEmpty() ? CheckResultText::DefaultWorkNameTitle : m_workNameTitle;
}

QString TDataCheckPresentation::GetWorkCodeTitle() const
{
    return m_workCodeTitle.isEmpty() ? CheckResultText::DefaultWorkCodeTitle : m_workCodeTitle;
}

QString TDataCheckPresentation::topCaption(const QString &title) const
{
    // For example, work name "X" gives "title(X)". An empty work name leaves the title bare.
    return m_workName.isEmpty() ? title : title + QLatin1Char('(') + m_workName + QLatin1Char(')');
}

void TDataCheckPresentation::LoadCheckList()
{
    // The path must name an existing regular file. Otherwise the caller gets NoCheckList.
    if (m_checkListPath.isEmpty() || !QFileInfo(m_checkListPath).isFile())
        throw TQError(CheckResultText::NoCheckList);
    // A check list is loaded only once: items already present, or a finished load, give
    // AlreadyLoaded.
    if (!m_items.isEmpty() || m_checkListLoaded)
        throw TQError(CheckResultText::AlreadyLoaded);
    try {
        m_checkList.LoadFromFile(m_checkListPath);
        // The root element is the last child of the document node, which follows any declaration
        // or processing instruction.
        const TDomNode root = m_checkList.DocumentNode().LastChild();
        if (root.IsNull() || root.NodeType() != TDomNodeType::Element)
            throw TQError(CheckResultText::NoCheckList);
        // The entries and summary rows are computed here so that BuildTrees and ShowSummary reuse
        // them instead of walking the document again.
        m_manageEntries = manageEntries(root);
        m_entriesReady = true;
        m_summaryRows = summaryRows(m_manageEntries);
        m_summaryReady = true;
        m_checkListLoaded = true;
    } catch (const TQError &) {
        // TQError passes through unchanged. Standard exceptions are rewrapped as TQError carrying
        // their message text.
        throw;
    } catch (const std::exception &e) {
        throw TQError(QString::fromUtf8(e.what()));
    }
}

void TDataCheckPresentation::BuildTrees(TCheckTreeModel &shortTree, TCheckTreeModel &detailTree)
{
    // BuildTrees can load the check list itself. It fails only when the list is neither loaded nor
    // loadable from the path.
    if (!m_checkListLoaded && (m_checkListPath.isEmpty() || !QFileInfo(m_checkListPath).isFile()))
        throw TQError(CheckResultText::NoCheckList);
    // The trees are built once per presentation, so the item list must still be empty.
    if (!m_items.isEmpty())
        throw TQError(CheckResultText::AlreadyLoaded);
    if (!m_checkListLoaded)
        LoadCheckList();
    try {
        const TDomNode root = m_checkList.DocumentNode().LastChild();
        m_root = root;
        // Item 0 is the root with an empty XPath. ShowElementXml shows its XML, while ShowErrors
        // leaves the grid alone for it.
        addItem(root, QString());

        // The short top node is created before the root's attributes are read. The SetText below
        // then renames it once the work name is known.
        TCheckTreeNode *shortTop = shortTree.AddTop(CheckResultText::ShortTop, tiTop, 0, true);
        m_workName = NodeAttribute(root, QStringLiteral("n"));
        m_workNameTitle = NodeAttribute(root, QStringLiteral("nt"));
        m_workCode = NodeAttribute(root, QStringLiteral("c"));
        m_workCodeTitle = NodeAttribute(root, QStringLiteral("ct"));
        shortTree.SetText(shortTop, topCaption(CheckResultText::ShortTop));
        // One reset of the view instead of a notice per node.
        shortTree.BeginBuild();
        struct TEndBuild {
            TCheckTreeModel &tree;
            // The guard calls EndBuild when the scope ends, even when building raises, so the
            // build count does not stay raised and the view gets its reset. It covers the short
            // tree only; the detail tree sends a notice per change.
            ~TEndBuild() { tree.EndBuild(); }
        } endBuild{shortTree};
        buildManageNodes(shortTree, shortTop);
        // Inside the build this only sets the flag and queues the request. EndBuild sends the
        // expands when the guard runs.
        shortTree.Expand(shortTop);

        TCheckTreeNode *detailTop =
            detailTree.AddTop(topCaption(CheckResultText::DetailTop), tiTop, 0, true);
        (void)detailTop;

        // With a CAD checker, each tree gets a CAD top node appended after its existing top nodes.
        if (m_cadChecker) {
            TCheckTreeNode *cad = detailTree.AddTop(CheckResultText::CadTop, tiTop, 0, false);
            buildCadNodes(detailTree, cad);
            detailTree.Expand(cad);
            cad = shortTree.AddTop(CheckResultText::CadTop, tiTop, 0, false);
            buildCadNodes(shortTree, cad);
            shortTree.Expand(cad);
        }
        // The short tree is still building here, so only its selection is stored. The guard's
        // EndBuild sends it after the expands.
        shortTree.Select(shortTree.Top(0));
        detailTree.Select(detailTree.Top(0));
    } catch (const TQError &) {
        throw;
    } catch (const std::exception &e) {
        throw TQError(QString::fromUtf8(e.what()));
    }
}

QString CheckListFolder(const QString &file)
{
    // Returns the text up to and including the last backslash: "a\b\c.xml" gives "a\". A path
    // without a backslash, including one with only forward slashes, gives an empty folder.
    const qsizetype slash = file.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? QString() : file.left(slash + 1);
}

void TDataCheckPresentation::buildManageNodes(TCheckTreeModel &tree, TCheckTreeNode *top)
{
    // When LoadCheckList did not run, the entries are computed on first use.
    if (!m_entriesReady) {
        m_manageEntries = manageEntries(m_root);
        m_entriesReady = true;
    }
    const QList<TManageEntry> &entries = m_manageEntries;
    // A long list shows one node per folder, closed, with the folder's entries beneath it.
    const bool byFolder = entries.size() > kFlatCheckListEntries;
    QHash<QString, TCheckTreeNode *> folders;
    QHash<TCheckTreeNode *, std::pair<int, int>> folderCounts; // entries, errors
    for (const TManageEntry &entry : entries) {
        const TDomNode &manage = entry.node;
        TCheckTreeNode *parent = top;
        if (byFolder) {
            // The reference into the hash lets the first entry of a folder create that folder's
            // node. Folder nodes carry -1 as Data because they have no item, and they appear in
            // the order their folders are first met.
            TCheckTreeNode *&node = folders[entry.folder];
            if (!node)
                node = tree.AddChild(top, entry.folder, tiTop, -1);
            parent = node;
        }
        // The manage item's XPath "e" selects all of its error children. Each group item uses the
        // group's own filter.
        const int index = addItem(manage, QStringLiteral("e"));
        const QString &m = entry.name;
        TCheckTreeNode *node = tree.AddChild(parent, m, tiFile, index);
        int count = 0;
        for (const TErrorGroup &g : entry.groups) {
            const int groupIndex = addItem(manage, GroupXPath(g.Name));
            tree.AddChild(node, g.Name + QLatin1Char('(') + QString::number(g.Count) + QLatin1Char(')'),
                          g.Count > 0 ? tiElementErrors : tiElement, groupIndex);
            count += g.Count;
        }
        // The entry is renamed after its groups are counted: groups of 2 and 3 give "m(5)".
        tree.SetText(node, m + QLatin1Char('(') + QString::number(count) + QLatin1Char(')'));
        if (count > 0)
            tree.SetImageIndex(node, tiFileErrors);
        if (byFolder) {
            std::pair<int, int> &counts = folderCounts[parent];
            ++counts.first;
            counts.second += count;
        } else {
            // In a flat list every entry is expanded. In folder mode, folders and entries stay
            // closed.
            tree.Expand(node);
        }
    }
    for (auto it = folderCounts.cbegin(); it != folderCounts.cend(); ++it) {
        TCheckTreeNode *folder = it.key();
        const QString name = folder->Text.isEmpty() ? QStringLiteral("\\") : folder->Text;
        tree.SetText(folder, name + QStringLiteral(" %1件(%2)").arg(it.value().first).arg(it.value().second));
        tree.SetImageIndex(folder, it.value().second > 0 ? tiFileErrors : tiFile);
    }
}

TReadCheckResult ReadCheckResult(const QString &path)
{
    QString file = path;
    // When the path is not a file as given, the name returned by NormalizeLongPath is tried. An
    // empty result keeps the original path.
    if (!QFileInfo(file).isFile()) {
        // Verification files lie beside delivered files, whose letter case may differ on disk.
        const QString stored = NormalizeLongPath(path);
        if (!stored.isEmpty())
            file = stored;
    }
    TReadCheckResult read;
    read.document = std::make_shared<TCustomXmlDocument>();
    read.document->LoadFromFile(file);
    const TDomNode root = read.document->DocumentNode().LastChild();
    if (!root.IsNull()) {
        try {
            // The count covers every "e" element in the document. An XPath that raises gives 0.
            read.errors = root.SelectNodes(QStringLiteral("//e")).Length();
        } catch (const TQError &) {
            read.errors = 0;
        }
    }
    return read;
}

void TDataCheckPresentation::LoadCheckResult(const QString &path, TCheckTreeModel &detailTree)
{
    // Reading and adding are two steps. This call runs them one after the other.
    AddReadCheckResult(ReadCheckResult(path), detailTree);
}

void TDataCheckPresentation::AddReadCheckResult(const TReadCheckResult &read, TCheckTreeModel &detailTree)
{
    const std::shared_ptr<TCustomXmlDocument> doc = read.document;
    // A null document is ignored. The document is kept in m_results before its root is checked, so
    // the nodes that items refer to stay in a live document.
    if (!doc)
        return;
    m_results.append(doc);
    const TDomNode root = doc->DocumentNode().LastChild();
    if (root.IsNull())
        return;
    const QList<TDomNode> infos = root.ChildElements(QStringLiteral("info"));
    // The file node is named by the "m" attribute of the first info child, or by the root's
    // element name when there is no info child.
    const QString name = infos.isEmpty() ? root.NodeName() : NodeAttribute(infos.first(), QStringLiteral("m"));
    const int index = addItem(root, QStringLiteral("//e"));
    const int count = read.errors;
    // The file node goes under the detail tree's first top node. If that tree has no top node,
    // Top(0) is null and AddChild makes the file node a top node.
    TCheckTreeNode *top = detailTree.Top(0);
    // One reset of the view instead of a notice per element.
    detailTree.BeginBuild();
    struct TEndBuild {
        TCheckTreeModel &tree;
        ~TEndBuild() { tree.EndBuild(); }
    } endBuild{detailTree};
    TCheckTreeNode *fileNode = detailTree.AddChild(top, name + QLatin1Char('(') + QString::number(count) + QLatin1Char(')'),
                                                   count < 1 ? tiFile : tiFileErrors, index);
    buildElementNodes(detailTree, fileNode, root);
    // The expand waits in the build queue until the guard's EndBuild sends it.
    detailTree.Expand(top);
}

void TDataCheckPresentation::buildElementNodes(TCheckTreeModel &tree, TCheckTreeNode *parent, const TDomNode &element)
{
    for (const TDomNode &child : element.ChildElements()) {
        const QString name = child.NodeName();
        // Error and info elements are not shown as nodes. Errors are counted on their parent
        // element instead.
        if (name == QLatin1String("e") || name == QLatin1String("info"))
            continue;
        // Only direct "e" children count toward an element's caption.
        const QList<TDomNode> errors = child.ChildElements(QStringLiteral("e"));
        const int index = addItem(child, QString());
        TCheckTreeNode *node =
            errors.isEmpty()
                ? tree.AddChild(parent, name, tiElement, index)
                : tree.AddChild(parent, name + QLatin1Char('(') + QString::number(errors.size()) + QLatin1Char(')'),
                                tiElementErrors, index);
        for (const TDomNode &e : errors) {
            const QString eid = NodeAttribute(e, QStringLiteral("eid"));
            // The first node that holds a given eid is kept, across all loaded results and both
            // trees. Later duplicates are ignored.
            if (!m_errorNodes.contains(eid))
                m_errorNodes.insert(eid, {&tree, node});
        }
        // The walk recurses into any element that has child nodes, so nested elements appear at
        // their own depth.
        if (child.HasChildNodes())
            buildElementNodes(tree, node, child);
    }
}

void TDataCheckPresentation::buildCadNodes(TCheckTreeModel &tree, TCheckTreeNode *top)
{
    if (!m_cadChecker)
        return;
    for (const auto &entry : m_cadChecker->GetCadFiles()) {
        const TCadFilePtr &file = entry.second;
        if (!file)
            continue;
        // ECntTotal in parentheses is passed as the suffix, so the caption reads "name(3)", or
        // that text placed inside the unchecked or not-target message.
        const QString total = QLatin1Char('(') + file->ECntTotal + QLatin1Char(')');
        int image = tiCadFile;
        // The unchecked and not-target states take precedence. Otherwise a total that parses to
        // more than 0 marks the file as having errors.
        if (file->ChkState == TCadFile::StateUnchecked || file->ChkState == TCadFile::StateNotTarget)
            image = tiCadFileNotChecked;
        else if (countValue(file->ECntTotal) > 0)
            image = tiCadFileErrors;
        // The node's Data is the file's No, which ShowCadFileDetail matches to find the file.
        TCheckTreeNode *node = tree.AddChild(top, CadFileNameText(*file, total), image, file->No);
        // Record nodes are added only when a file has more than one record. Schema 1 is captioned
        // as the conditions at import; the others are numbered. Their Data is the SchemaNo.
        if (file->RecordCount() > 1) {
            for (const TCadCheckRecord &r : file->Records()) {
                const QString text = r.SchemaNo == 1
                                         ? QStringLiteral("検査条件 取込時(") + r.ECntTotal + QLatin1Char(')')
                                         : QStringLiteral("検査条件") + QString::number(r.SchemaNo) + QLatin1Char('(') +
                                               r.ECntTotal + QLatin1Char(')');
                tree.AddChild(node, text, tiCadRecord, r.SchemaNo);
            }
        }
    }
}

void TDataCheckPresentation::RefreshCadNodes(TCheckTreeModel &shortTree, TCheckTreeModel &detailTree)
{
    // Only trees that already have a CAD top node are refreshed. The old one is removed, which
    // drops any selection beneath it, and the new one is appended last and expanded.
    for (TCheckTreeModel *tree : {&shortTree, &detailTree}) {
        TCheckTreeNode *old = tree->FindTop(CheckResultText::CadTop);
        if (!old)
            continue;
        tree->Remove(old);
        TCheckTreeNode *cad = tree->AddTop(CheckResultText::CadTop, tiTop, 0, false);
        buildCadNodes(*tree, cad);
        tree->Expand(cad);
    }
}

void TDataCheckPresentation::AddCadNodes(TCheckTreeModel &shortTree, TCheckTreeModel &detailTree)
{
    if (!m_cadChecker)
        return;
    // This adds a CAD top node only to trees that lack one, and does nothing without a CAD
    // checker.
    for (TCheckTreeModel *tree : {&detailTree, &shortTree}) {
        if (tree->FindTop(CheckResultText::CadTop))
            continue;
        TCheckTreeNode *cad = tree->AddTop(CheckResultText::CadTop, tiTop, 0, false);
        buildCadNodes(*tree, cad);
        tree->Expand(cad);
    }
}

void TDataCheckPresentation::ShowSummary(TCheckGridModel &grid)
{
    // The grid is reset and the mode set even without a loaded root, leaving the header and one
    // empty row.
    grid.Reset(Layout(gmSummary));
    setGridMode(gmSummary);
    if (m_root.IsNull())
        return;
    // Summary rows are cached, and the entries are computed first if needed.
    if (!m_summaryReady) {
        if (!m_entriesReady) {
            m_manageEntries = manageEntries(m_root);
            m_entriesReady = true;
        }
        m_summaryRows = summaryRows(m_manageEntries);
        m_summaryReady = true;
    }
    grid.AddRows(m_summaryRows);
}

QList<TDataCheckPresentation::TManageEntry> TDataCheckPresentation::manageEntries(const TDomNode &root)
{
    QList<TManageEntry> entries;
    for (const TDomNode &manage : root.ChildElements()) {
        TManageEntry entry;
        entry.node = manage;
        entry.folder = CheckListFolder(NodeAttribute(manage, QStringLiteral("file")));
        entry.name = ManageName(manage);
        if (manage.HasChildNodes())
            entry.groups = GroupErrors(manage);
        entries.append(std::move(entry));
    }
    return entries;
}

QList<QStringList> TDataCheckPresentation::summaryRows(const QList<TManageEntry> &entries)
{
    QList<QStringList> rows;
    for (const TManageEntry &entry : entries) {
        // Each entry gives a name row, one row per group and a total row. Groups A(2) and B(1)
        // give ["m","","",""], ["","A","2",""], ["","B","1",""], ["","","","3"].
        rows.append({entry.name, QString(), QString(), QString()});
        int total = 0;
        for (const TErrorGroup &g : entry.groups) {
            rows.append({QString(), g.Name, QString::number(g.Count), QString()});
            total += g.Count;
        }
        rows.append({QString(), QString(), QString(), QString::number(total)});
    }
    // One empty row always closes the summary.
    rows.append({QString(), QString(), QString(), QString()});
    return rows;
}

void TDataCheckPresentation::ShowCadSummary(TCheckGridModel &grid)
{
    grid.Reset(Layout(gmCadSummary));
    setGridMode(gmCadSummary);
    if (!m_cadChecker)
        return;
    // The row number is i+1 over the whole file list, null entries included, so the numbers skip
    // where an entry is null.
    const TCadFileList files = m_cadChecker->GetCadFiles();
    for (int i = 0; i < files.size(); ++i) {
        const TCadFilePtr &f = files.at(i).second;
        if (!f)
            continue;
        grid.AddRow({QString::number(i + 1), f->ManageName, CadFileNameText(*f), f->ECntTotal, f->ECntPaper,
                     f->ECntInfos, f->ECntPens, f->ECntStrings, f->ECntLayers});
    }
}

void TDataCheckPresentation::ShowCadFileDetail(TCheckGridModel &grid, int fileNo)
{
    grid.Reset(Layout(gmCadRecords));
    setGridMode(gmCadRecords);
    if (!m_cadChecker)
        return;
    for (const auto &entry : m_cadChecker->GetCadFiles()) {
        const TCadFilePtr &f = entry.second;
        // Only the first file whose No matches is shown, one row per record. The loop stops after
        // it.
        if (!f || f->No != fileNo)
            continue;
        for (const TCadCheckRecord &r : f->Records())
            grid.AddRow({QString::number(r.SchemaNo), r.ECntTotal, r.ECntPaper, r.ECntInfos, r.ECntPens,
                         r.ECntStrings, r.ECntLayers});
        break;
    }
}

void TDataCheckPresentation::ShowErrors(TCheckGridModel &grid, int index)
{
    const IDataObjPtr item = GetItem(index);
    // Items with an empty XPath, such as the root and result elements, only switch the mode. The
    // grid keeps its previous rows.
    if (!item || item->GetXPath().isEmpty()) {
        setGridMode(gmErrors);
        return;
    }
    grid.Reset(Layout(gmErrors));
    setGridMode(gmErrors);
    TDomNodeList errors;
    try {
        // The XPath is evaluated from the item's node: "e", a group filter, or "//e" for a loaded
        // result. An XPath that raises leaves the grid with only the header and one empty row.
        errors = item->GetNode().SelectNodes(item->GetXPath());
    } catch (const TQError &) {
        return;
    }
    for (const TDomNode &e : errors.Nodes())
        grid.AddRow({NodeAttribute(e, QStringLiteral("eid")), NodeAttribute(e, QStringLiteral("name")),
                     NodeAttribute(e, QStringLiteral("value")), NodeAttribute(e, QStringLiteral("msg")),
                     NodeAttribute(e, QStringLiteral("trg")), NodeAttribute(e, QStringLiteral("rep"))});
}

bool TDataCheckPresentation::ShowElementXml(QString &memo, int index)
{
    try {
        const IDataObjPtr item = GetItem(index);
        // Only items with an empty XPath and a non-null node have XML to show. Error-list items
        // return false.
        if (!item || !item->GetXPath().isEmpty() || item->GetNode().IsNull())
            return false;
        TQXslTransform strip;
        // The stylesheet is parsed anew on each call.
        strip.LoadFromXML(QString::fromUtf8(kStripStylesheet));
        QString text = strip.TransformNodeToText(item->GetNode());
        // The first line is the XML declaration.
        const qsizetype eol = text.indexOf(QLatin1Char('\n'));
        text = eol < 0 ? QString() : text.mid(eol + 1);
        // Trailing CR and LF characters are trimmed so the pane ends on the last element.
        while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        memo = text;
        return true;
    } catch (...) {
        // Any failure returns false and leaves the memo as it was.
        return false;
    }
}

int TDataCheckPresentation::SelectErrorNode(int errorId)
{
    // The map is keyed by the eid text and looked up with QString::number, so a stored eid "007"
    // is not found for 7.
    const auto it = m_errorNodes.constFind(QString::number(errorId));
    if (it == m_errorNodes.constEnd() || !it->tree || !it->node)
        return -1;
    TCheckTreeModel *tree = it->tree;
    TCheckTreeNode *node = it->node;
    tree->Select(node);
    // The caller gets the node's Data, which is the item index to show, or -1 when no node holds
    // that error.
    return node->Data;
}
