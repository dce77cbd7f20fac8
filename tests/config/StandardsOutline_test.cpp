// The shipped configuration against the element outlines of the published deliverable standards
// (the DTDs and real tool-written files, read at test time from the standards folder): every rule
// file of a kind has the kind's root and requires nothing the standard's structure lacks at that
// place, and every element path of the import list, the work-information bindings and the
// conversion stylesheets exists in the outline of the kind it reads.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <iostream>
#include <memory>
#include <vector>

#include "TestSupport.h"
#include "uTQXml.h"

using korvel::test::configPath;

namespace {

QString U(const char *s) { return QString::fromUtf8(s); }

// --- outlines -------------------------------------------------------------------------------------

// One element of an outline: its name, its DTD mark ("", "?", "*", "+") and attribute names.
struct TOutlineNode {
    QString name;
    QChar mark;
    QStringList attributes;
    std::vector<std::unique_ptr<TOutlineNode>> children;
    TOutlineNode *parent = nullptr;

    const TOutlineNode *child(const QString &n) const
    {
        for (const auto &c : children)
            if (c->name == n)
                return c.get();
        return nullptr;
    }
};

// The element tree of one DTD (complete, with marks) or of one real file (what that file held).
struct TOutline {
    QString file;
    bool isDtd = false;
    QString dtdName; // upper case, as the import list names it: INDE_D06.DTD
    std::unique_ptr<TOutlineNode> root;
};

// Reads an outline: an optional first line `DOCTYPE root SYSTEM "X.DTD"`, then one element per
// line indented by two blanks per level, a trailing ?, * or + as in a DTD, and "@name ..." after
// two blanks for attributes. Empty when the text is not such an outline.
std::unique_ptr<TOutline> parseOutline(const QString &fileName, const QString &text)
{
    auto outline = std::make_unique<TOutline>();
    outline->file = fileName;
    outline->isDtd = fileName.endsWith(QLatin1String(".dtd.txt"));
    if (outline->isDtd)
        outline->dtdName = fileName.left(fileName.size() - 8).toUpper() + QStringLiteral(".DTD");
    std::vector<TOutlineNode *> open;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        QString line = raw;
        line.remove(QLatin1Char('\r'));
        if (line.trimmed().isEmpty())
            continue;
        if (line.startsWith(QLatin1String("DOCTYPE "))) {
            static const QRegularExpression system(QStringLiteral("SYSTEM \"([^\"]+)\""));
            const auto m = system.match(line);
            if (m.hasMatch())
                outline->dtdName = m.captured(1).toUpper();
            continue;
        }
        int blanks = 0;
        while (blanks < line.size() && line[blanks] == QLatin1Char(' '))
            ++blanks;
        if (blanks % 2 != 0)
            return {};
        const int depth = blanks / 2;
        const QStringList parts = line.mid(blanks).split(QStringLiteral("  @"));
        auto node = std::make_unique<TOutlineNode>();
        node->name = parts.front().trimmed();
        if (!node->name.isEmpty() && QStringLiteral("?*+").contains(node->name.back())) {
            node->mark = node->name.back();
            node->name.chop(1);
        }
        for (qsizetype i = 1; i < parts.size(); ++i) {
            static const QRegularExpression attr(QStringLiteral("^([^ =]+)"));
            const auto m = attr.match(parts[i]);
            if (m.hasMatch())
                node->attributes << m.captured(1);
        }
        if (node->name.isEmpty())
            return {};
        if (depth == 0) {
            if (outline->root)
                return {};
            outline->root = std::move(node);
            open = {outline->root.get()};
            continue;
        }
        if (depth > static_cast<int>(open.size()))
            return {};
        open.resize(depth);
        node->parent = open.back();
        open.back()->children.push_back(std::move(node));
        open.push_back(open.back()->children.back().get());
    }
    if (!outline->root || outline->dtdName.isEmpty())
        return {};
    return outline;
}

// The outlines of the standards folder, by the DTD each belongs to.
struct TStandards {
    std::vector<std::unique_ptr<TOutline>> all;

    std::vector<const TOutline *> ofDtd(const QString &dtd) const
    {
        std::vector<const TOutline *> found;
        for (const auto &o : all)
            if (o->dtdName.compare(dtd, Qt::CaseInsensitive) == 0)
                found.push_back(o.get());
        return found;
    }
    std::vector<const TOutline *> ofRoot(const QString &root) const
    {
        std::vector<const TOutline *> found;
        for (const auto &o : all)
            if (o->root->name == root)
                found.push_back(o.get());
        return found;
    }
    // The structure the rules of a DTD are held against: its DTD outline, else a real file's.
    static const TOutline *structure(const std::vector<const TOutline *> &outlines)
    {
        for (const TOutline *o : outlines)
            if (o->isDtd)
                return o;
        return outlines.empty() ? nullptr : outlines.front();
    }
};

// The outlines that must be there whenever the standards folder is.
const QStringList kExpectedOutlines = {
    "INDE_C04.dtd.txt",      "PHOTO05.dtd.txt",      "MEET04.dtd.txt",       "PLAN04.dtd.txt",
    "OTHRS04.dtd.txt",       "INDEX_D-06.file.txt",  "DRAWING-04.file.txt",  "REPORT-04.file.txt",
    "PHOTO-05.file.txt",     "BORING-2.00.file.txt", "COREPIC-1.10.file.txt", "OTHRFLS-1.10.file.txt",
};

// The folder configured at build time; KORVEL_STANDARDS_DIR in the environment names another.
QString standardsFolder()
{
    const QString given = qEnvironmentVariable("KORVEL_STANDARDS_DIR");
    return given.isEmpty() ? QStringLiteral(KORVEL_STANDARDS_DIR) : given;
}

// --- element paths ----------------------------------------------------------------------------------

// Removes the predicates ("[...]") of a path, keeping the steps.
QString withoutPredicates(const QString &path)
{
    QString out;
    int depth = 0;
    for (const QChar c : path) {
        if (c == QLatin1Char('['))
            ++depth;
        else if (c == QLatin1Char(']'))
            --depth;
        else if (depth == 0)
            out += c;
    }
    return out.trimmed();
}

// The alternatives of a union ("a | b"), blanks trimmed; "||" is no union.
QStringList alternatives(const QString &expression)
{
    QStringList parts;
    QString current;
    QChar quote;
    for (qsizetype i = 0; i < expression.size(); ++i) {
        const QChar c = expression[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('|')) {
            if (i + 1 < expression.size() && expression[i + 1] == QLatin1Char('|')) {
                current += QStringLiteral("||");
                ++i;
                continue;
            }
            parts << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    parts << current.trimmed();
    return parts;
}

void descendants(const TOutlineNode *node, std::vector<const TOutlineNode *> &out)
{
    for (const auto &c : node->children) {
        out.push_back(c.get());
        descendants(c.get(), out);
    }
}

// Whether a location path (absolute, or "//" from anywhere) selects something in the outline:
// element steps by name or "*", "." and "..", "//" for any depth, "@name" as the last step.
bool resolves(const TOutline &outline, const QString &path)
{
    const QString p = withoutPredicates(path);
    if (!p.startsWith(QLatin1Char('/')))
        return false;
    const QStringList steps = p.split(QLatin1Char('/')); // "/a//b" -> "", "a", "", "b"
    bool atDocument = true;
    bool anyDepth = false;
    std::vector<const TOutlineNode *> current;
    for (qsizetype i = 1; i < steps.size(); ++i) {
        const QString step = steps[i].trimmed();
        if (step.isEmpty()) {
            anyDepth = true;
            continue;
        }
        std::vector<const TOutlineNode *> candidates;
        if (atDocument) {
            candidates.push_back(outline.root.get());
            if (anyDepth)
                descendants(outline.root.get(), candidates);
        } else {
            for (const TOutlineNode *n : current) {
                if (anyDepth)
                    descendants(n, candidates);
                else
                    for (const auto &c : n->children)
                        candidates.push_back(c.get());
            }
        }
        if (step.startsWith(QLatin1Char('@'))) {
            if (i + 1 != steps.size() || atDocument)
                return false;
            const QString attr = step.mid(1);
            for (const TOutlineNode *n : anyDepth ? candidates : current)
                if (n->attributes.contains(attr))
                    return true;
            return false;
        }
        std::vector<const TOutlineNode *> next;
        if (step == QLatin1String(".")) {
            next = current;
        } else if (step == QLatin1String("..")) {
            for (const TOutlineNode *n : current)
                if (n->parent)
                    next.push_back(n->parent);
        } else {
            for (const TOutlineNode *n : candidates)
                if (n->name == step || step == QLatin1String("*"))
                    next.push_back(n);
        }
        current = next;
        atDocument = false;
        anyDepth = false;
        if (current.empty())
            return false;
    }
    return !atDocument && !current.empty();
}

QString rootOf(const QString &absolutePath)
{
    const QString p = withoutPredicates(absolutePath);
    if (!p.startsWith(QLatin1Char('/')) || p.startsWith(QLatin1String("//")))
        return {};
    return p.mid(1).section(QLatin1Char('/'), 0, 0).trimmed();
}

// The element names an XPath expression tests (function names, variables, attributes, strings,
// numbers and axis words left out).
QStringList elementNames(const QString &expression)
{
    static const QRegularExpression strings(QStringLiteral("'[^']*'|\"[^\"]*\""));
    QString e = expression;
    e.replace(strings, QStringLiteral(" "));
    static const QRegularExpression token(QStringLiteral("([@$]?)([\\w\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}][\\w\\-\\.\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]*)(\\s*\\()?"));
    static const QSet<QString> words{"and", "or", "div", "mod", "text", "node"};
    QStringList names;
    auto it = token.globalMatch(e);
    while (it.hasNext()) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty() || !m.captured(3).isEmpty())
            continue;
        const QString name = m.captured(2);
        if (name.front().isDigit() || words.contains(name))
            continue;
        names << name;
    }
    return names;
}

// --- the configuration --------------------------------------------------------------------------------

// One manage entry of the import list (or a kind's index file entry) and what it names.
struct TEntry {
    QString where; // for messages: "設計業務等成果品 / 図面管理ファイル（DRAW04.DTD）"
    QString xml, dtd, convertXsl, folder;
    QStringList ruleFiles;
    QStringList paths; // element paths it addresses (media number and count, check elements)
};

std::vector<TEntry> importListEntries()
{
    TCustomXmlDocument list;
    list.LoadFromFile(configPath("IPXMLLST.XML"));
    std::vector<TEntry> entries;
    for (const TDomNode &kind : list.DocumentElement().SelectNodes("fruits/fruit").Nodes()) {
        const QString kindName = kind.SelectSingleNode("indexfile/fruitname").Text();
        for (const TDomNode &f : kind.SelectNodes("indexfile/chkfiles/file").Nodes()) {
            TEntry e;
            e.where = kindName + U(" / 種類の判定 ") + f.GetAttribute("dtdname");
            e.xml = f.GetAttribute("xmlname");
            e.dtd = f.GetAttribute("dtdname");
            for (const TDomNode &p : f.SelectNodes("chkelement/@xpath|mediacountelement/@xpath|mediamaxcountelement/@xpath").Nodes())
                if (!p.NodeValue().trimmed().isEmpty())
                    e.paths << p.NodeValue();
            entries.push_back(e);
        }
        for (const TDomNode &m : kind.SelectNodes("manages/manage").Nodes()) {
            TEntry e;
            e.where = kindName + " / " + m.SelectSingleNode("managename").Text();
            e.xml = m.SelectSingleNode("managexml").Text();
            e.dtd = m.SelectSingleNode("managedtd").Text();
            e.convertXsl = m.SelectSingleNode("convertxsl").Text();
            e.folder = m.SelectSingleNode("privatefolder").Text();
            for (const char *p : {"mediacountelement", "mediamaxcountelement"}) {
                const QString text = m.SelectSingleNode(p).Text().trimmed();
                if (!text.isEmpty())
                    e.paths << text;
            }
            for (const TDomNode &c : m.SelectNodes("datachecks/checkfile").Nodes())
                e.ruleFiles << c.GetAttribute("chkfile");
            entries.push_back(e);
        }
    }
    return entries;
}

// The roots the standards give the documents of an XML name (INDEX_D.XML -> gyomudata), from the
// outlines of every DTD the import list gives that XML.
QSet<QString> rootsOfXml(const TStandards &standards, const std::vector<TEntry> &entries, const QString &xml)
{
    QSet<QString> roots;
    for (const TEntry &e : entries)
        if (e.xml.compare(xml, Qt::CaseInsensitive) == 0)
            for (const TOutline *o : standards.ofDtd(e.dtd))
                roots.insert(o->root->name);
    return roots;
}

// The family of a DTD, its name without version and extension (DRAW04.DTD -> DRAW, DRAWF05.DTD ->
// DRAWF, INDE_C04.DTD -> INDE_C): the versions of one family share their root. One XML name may
// be written after DTDs of two families (DRAWINGF.XML after DRAWF05.DTD, or after DRAW04.DTD with
// the layout of DRAWING.XML).
QString dtdFamily(const QString &dtd)
{
    static const QRegularExpression versioned(QStringLiteral("^(.*?)[0-9]*\\.DTD$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = versioned.match(dtd.trimmed());
    return (m.hasMatch() ? m.captured(1) : dtd.trimmed()).toUpper();
}

// The roots the standards give the documents of an entry's XML written after its DTD's family,
// from the outlines of every DTD of that family.
QSet<QString> rootsOfEntry(const TStandards &standards, const TEntry &entry)
{
    QSet<QString> roots;
    for (const auto &o : standards.all)
        if (dtdFamily(o->dtdName) == dtdFamily(entry.dtd))
            roots.insert(o->root->name);
    return roots;
}

// --- rule files ------------------------------------------------------------------------------------

bool isRequired(const TDomNode &entry)
{
    return !entry.GetAttribute("i").trimmed().isEmpty();
}

// The outline node at the same place in another outline (by the names from the root), or null.
const TOutlineNode *samePlace(const TOutline &other, const TOutlineNode *node)
{
    QStringList names;
    for (const TOutlineNode *n = node; n; n = n->parent)
        names.prepend(n->name);
    const TOutlineNode *at = other.root.get();
    if (names.isEmpty() || at->name != names.front())
        return nullptr;
    for (qsizetype i = 1; at && i < names.size(); ++i)
        at = at->child(names[i]);
    return at;
}

// Whether a DTD says the element is always there when its document is: no "?" or "*" on it or on
// any element above it.
bool alwaysThere(const TOutlineNode *node)
{
    for (const TOutlineNode *n = node; n; n = n->parent)
        if (n->mark == QLatin1Char('?') || n->mark == QLatin1Char('*'))
            return false;
    return true;
}

// The element paths a rule entry reads beside its own value, relative to its element: "#x" paths
// of the value and file rules ("#i1|#x../メディア総枚数", "#x../メディア番号|PHOTO|PIC") and the
// element a condition looks at ("../写真-大分類||(工事)||(#i)", "#b..||(...)||(#i)").
QStringList referencedPaths(const TDomNode &entry)
{
    QStringList paths;
    for (const char *letter : {"v", "b"}) {
        const QString text = entry.GetAttribute(letter);
        qsizetype at = text.indexOf(QLatin1String("#x"));
        while (at >= 0) {
            const qsizetype end = text.indexOf(QLatin1Char('|'), at);
            paths << text.mid(at + 2, end < 0 ? -1 : end - at - 2).trimmed();
            at = text.indexOf(QLatin1String("#x"), at + 2);
        }
    }
    // The subfolders a file rule looks in ("0|DRAWING||\\||#s/*/共通情報/サブフォルダ/追加サブフォルダ名称",
    // from the root) and the drawing types a document declares ("#DRAWFINF||../追加図面種類/…").
    for (const QString &part : entry.GetAttribute("b").split(QStringLiteral("||")))
        if (part.trimmed().startsWith(QLatin1String("#s")))
            paths << part.trimmed().mid(2).trimmed();
    const QString cadTypes = entry.GetAttribute("x");
    if (cadTypes.startsWith(QLatin1String("#DRAWFINF||")))
        paths << cadTypes.section(QStringLiteral("||"), 1, 1).trimmed();
    const QString condition = entry.GetAttribute("j");
    if (!condition.isEmpty()) {
        QString path = condition.section(QStringLiteral("||"), 0, 0).trimmed();
        if (path.startsWith(QLatin1String("#b")))
            path = path.mid(2);
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

// The node a relative path ("..", ".", names) leads to from a node, or null.
const TOutlineNode *relativeTo(const TOutlineNode *from, const QString &path)
{
    const TOutlineNode *at = from;
    for (const QString &step : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!at)
            return nullptr;
        if (step == QLatin1String(".."))
            at = at->parent;
        else if (step != QLatin1String("."))
            at = at->child(step.trimmed());
    }
    return at;
}

// The node an absolute path ("/*/a/b" or "/root/a/b") leads to from the root, or null.
const TOutlineNode *fromRoot(const TOutlineNode *root, const QString &path)
{
    QStringList steps = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (steps.isEmpty() || (steps.first() != QLatin1String("*") && steps.first() != root->name))
        return nullptr;
    steps.removeFirst();
    return relativeTo(root, steps.join(QLatin1Char('/')));
}

// Walks the entries of a rule file against the outlines of the DTD its entry checks. Problems are
// named "<rule file>: /path: what".
void walkRules(const QString &ruleName, const TDomNode &rule, const TOutlineNode *at, const QString &path,
               const std::vector<const TOutline *> &outlines, const TOutline &structure, QStringList &problems)
{
    for (const TDomNode &child : rule.ChildElements()) {
        const QString kind = child.NodeName().toLower();
        const QString name = child.GetAttribute("n");
        if (kind == QLatin1String("a")) {
            if (!at->attributes.contains(name))
                problems << ruleName + ": " + path + "/@" + name + U("：") + structure.file + U(" のこの場所に無い属性です。");
            continue;
        }
        if (kind != QLatin1String("e"))
            continue;
        const QString here = path + "/" + name;
        const TOutlineNode *node = at->child(name);
        if (!node) {
            problems << ruleName + ": " + here + U("：") + structure.file + U(" のこの場所に無い要素です。");
            continue;
        }
        for (const QString &reference : referencedPaths(child))
            if (!(reference.startsWith(QLatin1Char('/')) ? fromRoot(structure.root.get(), reference) : relativeTo(node, reference)))
                problems << ruleName + ": " + here + U("：参照する ") + reference + U(" は ") + structure.file
                                + U(" の構造に有りません。");
        if (isRequired(child)) {
            if (structure.isDtd && !alwaysThere(node))
                problems << ruleName + ": " + here + U("：必須としていますが、") + structure.file
                                + U(" では省略できる要素（またはその中）です。");
            for (const TOutline *o : outlines)
                if (!o->isDtd && !samePlace(*o, node))
                    problems << ruleName + ": " + here + U("：必須としていますが、実際のファイル（") + o->file
                                    + U("）に有りません。");
        }
        walkRules(ruleName, child, node, here, outlines, structure, problems);
    }
}

// The problems of one rule file against the outlines of the DTD its entry checks.
QStringList ruleFileProblems(const QString &ruleName, TXMLDocument &rules, const std::vector<const TOutline *> &outlines,
                             const QSet<QString> &roots)
{
    QStringList problems;
    const QList<TDomNode> top = rules.DocumentElement().ChildElements("e");
    if (top.size() != 1) {
        problems << ruleName + U("：最上位の要素の規則が一つではありません。");
        return problems;
    }
    const QString root = top.front().GetAttribute("n");
    if (!roots.isEmpty() && !roots.contains(root))
        problems << ruleName + ": /" + root + U("：ルート要素が規格（") + QStringList(roots.values()).join(",") + U("）と違います。");
    const TOutline *structure = TStandards::structure(outlines);
    if (!structure || root != structure->root->name)
        return problems;
    walkRules(ruleName, top.front(), structure->root.get(), "/" + root, outlines, *structure, problems);
    return problems;
}

// --- paths of the import list, bindings and stylesheets ------------------------------------------------

// An absolute path's alternatives: each must find its element in an outline with its root; an
// alternative that finds nothing is accepted only beside one of the same root that does (the
// name another version of the standard gives the same element).
QStringList pathProblems(const QString &where, const QString &expression, const TStandards &standards,
                         const QSet<QString> &roots)
{
    QStringList problems;
    QMap<QString, bool> rootResolved;
    QStringList unresolved;
    for (const QString &alternative : alternatives(expression)) {
        const QString root = withoutPredicates(alternative).startsWith(QLatin1String("//")) ? QString() : rootOf(alternative);
        if (!root.isEmpty() && !roots.isEmpty() && !roots.contains(root)) {
            problems << where + ": " + alternative + U("：ルート要素が規格（") + QStringList(roots.values()).join(",") + U("）と違います。");
            continue;
        }
        std::vector<const TOutline *> outlines;
        for (const QString &r : roots)
            for (const TOutline *o : standards.ofRoot(r))
                if (root.isEmpty() || o->root->name == root)
                    outlines.push_back(o);
        if (outlines.empty())
            continue;
        bool found = false;
        for (const TOutline *o : outlines)
            found = found || resolves(*o, alternative);
        rootResolved[root] = rootResolved.value(root) || found;
        if (!found)
            unresolved << alternative;
    }
    for (const QString &alternative : unresolved) {
        const QString root = withoutPredicates(alternative).startsWith(QLatin1String("//")) ? QString() : rootOf(alternative);
        if (!rootResolved.value(root))
            problems << where + ": " + alternative + U("：規格の構造に無い要素です。");
    }
    return problems;
}

// The element names a stylesheet reads: in its select, test and match expressions and in the
// {...} of result attributes, each expression as its union alternatives.
QList<QStringList> stylesheetExpressions(TXMLDocument &xsl)
{
    QList<QStringList> expressions;
    static const QRegularExpression avt(QStringLiteral("\\{([^}]*)\\}"));
    for (const TDomNode &node : xsl.DocumentNode().SelectNodes("//*").Nodes()) {
        for (const TDomNode &attr : node.Attributes()) {
            const QString value = attr.NodeValue();
            const bool xslElement = node.NamespaceURI() == QLatin1String("http://www.w3.org/1999/XSL/Transform");
            QStringList texts;
            if (xslElement && QStringList({"select", "test", "match"}).contains(attr.NodeName()))
                texts << value;
            else if (!xslElement) {
                auto it = avt.globalMatch(value);
                while (it.hasNext())
                    texts << it.next().captured(1);
            }
            for (const QString &t : texts)
                expressions << alternatives(t);
        }
    }
    return expressions;
}

QStringList stylesheetProblems(const QString &name, TXMLDocument &xsl, const QSet<QString> &known)
{
    QStringList problems;
    for (const QStringList &alts : stylesheetExpressions(xsl)) {
        QStringList unknownOnes;
        int knownAlternatives = 0;
        for (const QString &alternative : alts) {
            QStringList missing;
            for (const QString &n : elementNames(alternative))
                if (!known.contains(n))
                    missing << n;
            if (missing.isEmpty())
                ++knownAlternatives;
            else
                unknownOnes << missing;
        }
        // A union may name an element of another version beside one the standard has.
        if (knownAlternatives == 0 || alts.size() == 1)
            for (const QString &n : unknownOnes)
                problems << name + ": " + alts.join(" | ") + U("：") + n + U(" は規格の構造に無い要素です。");
    }
    return problems;
}

void namesOf(const TOutlineNode *node, QSet<QString> &names)
{
    names.insert(node->name);
    for (const auto &c : node->children)
        namesOf(c.get(), names);
}

// --- fixture of the test ---------------------------------------------------------------------------

class Standards : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlLayerStartup();
        const QString folder = standardsFolder();
        if (!QFileInfo(folder).isDir()) {
            // Where the outlines are known to be at hand (the test script sets this when it finds
            // them), a test that would skip fails: the configuration would go unchecked.
            if (!qEnvironmentVariableIsEmpty("KORVEL_REQUIRE_STANDARDS"))
                FAIL() << "No outlines of the published standards at " << folder.toStdString()
                       << ", although KORVEL_REQUIRE_STANDARDS says they are there (set KORVEL_STANDARDS_DIR "
                          "to their folder).";
            GTEST_SKIP() << "No outlines of the published standards: the folder " << folder.toStdString()
                         << " does not exist (set KORVEL_STANDARDS_DIR when configuring).";
        }
        for (const QString &name : kExpectedOutlines) {
            QFile file(QDir(folder).filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << "outline missing or unreadable: " << file.fileName().toStdString() << ": "
                              << file.errorString().toStdString();
                continue;
            }
            auto outline = parseOutline(name, QString::fromUtf8(file.readAll()));
            if (!outline) {
                ADD_FAILURE() << "not an element outline: " << file.fileName().toStdString();
                continue;
            }
            standards.all.push_back(std::move(outline));
        }
        ASSERT_FALSE(HasFailure());
        entries = importListEntries();
    }

    TStandards standards;
    std::vector<TEntry> entries;
};

void expectNone(const QStringList &problems)
{
    for (const QString &p : problems)
        ADD_FAILURE() << p.toStdString();
}

} // namespace

// The reader of the outlines and the checks themselves: faults of a rule file or a path that the
// walk must name, against a small outline.
TEST(StandardsOutlineChecks, FaultsOfRulesAndPathsAreNamed)
{
    XmlLayerStartup();
    const auto dtd = parseOutline("SAMPLE01.dtd.txt", U("sample  @DTD_version CDATA #FIXED \"01\"\n"
                                                       "  基礎情報\n    番号\n    名称?\n  明細*\n    品名\n"));
    const auto file = parseOutline("SAMPLE-01.file.txt", U("DOCTYPE sample SYSTEM \"SAMPLE01.DTD\"\n"
                                                           "sample  @DTD_version=\"01\"\n  基礎情報\n    番号\n"));
    ASSERT_TRUE(dtd && file);
    EXPECT_EQ(dtd->dtdName, "SAMPLE01.DTD");
    EXPECT_EQ(file->dtdName, "SAMPLE01.DTD");
    TStandards standards;
    standards.all.push_back(parseOutline("SAMPLE01.dtd.txt", U("sample  @DTD_version CDATA #FIXED \"01\"\n"
                                                               "  基礎情報\n    番号\n    名称?\n  明細*\n    品名\n")));
    const std::vector<const TOutline *> outlines{dtd.get(), file.get()};
    const QSet<QString> roots{"sample"};

    const struct {
        const char *rules;
        int problems; // 0: accepted
        const char *named;
    } ruleCases[] = {
        {"<e n='sample'><a n='DTD_version' i='1'/><e n='基礎情報'><e n='番号' i='1'/><e n='名称'/></e>"
         "<e n='明細'><e n='品名' j='#b..||(明細)||(#i)'/></e></e>", 0, ""},
        {"<e n='projectdata'><e n='基礎情報'/></e>", 1, "ルート要素"},
        {"<e n='sample'><e n='基礎情報'><e n='尺度'/></e></e>", 1, "/sample/基礎情報/尺度"},
        {"<e n='sample'><a n='version'/></e>", 1, "/sample/@version"},
        {"<e n='sample'><e n='基礎情報'><e n='名称' i='1'/></e></e>", 2, "省略できる"}, // and absent in the real file
        {"<e n='sample'><e n='明細'><e n='品名' i='1'/></e></e>", 2, "省略できる"},
        {"<e n='sample'><e n='基礎情報'><e n='番号' v='#i1|#x../名称'/><e n='名称' j='../番号||(1)||(#i)'/></e></e>", 0, ""},
        {"<e n='sample'><e n='基礎情報'><e n='番号' v='#i1|#x../総数'/></e></e>", 1, "../総数"},
        {"<e n='sample'><e n='明細'><e n='品名' b='#x../../基礎情報/番号|A|B'/></e></e>", 0, ""},
        {"<e n='sample'><e n='明細'><e n='品名' b='#x../番号|A|B'/></e></e>", 1, "../番号"},
        {"<e n='sample'><e n='明細'><e n='品名' j='#b../種別||(x)||(#i)'/></e></e>", 1, "../種別"},
        {"<e n='sample'><e n='明細'><e n='品名' b='0|A||\\||#s/*/基礎情報/番号' x='#DRAWFINF||../品名'/></e></e>", 0, ""},
        {"<e n='sample'><e n='明細'><e n='品名' b='0|A||\\||#s/*/基礎情報/総数'/></e></e>", 1, "/*/基礎情報/総数"},
        {"<e n='sample'><e n='明細'><e n='品名' b='0|A||\\||#s/other/基礎情報/番号'/></e></e>", 1, "/other/基礎情報/番号"},
        {"<e n='sample'><e n='明細'><e n='品名' x='#DRAWFINF||../種別'/></e></e>", 1, "../種別"},
    };
    for (const auto &c : ruleCases) {
        SCOPED_TRACE(c.rules);
        TCustomXmlDocument rules;
        rules.LoadFromXML(U("<checkschema>") + U(c.rules) + U("</checkschema>"));
        const QStringList problems = ruleFileProblems("R.XML", rules, outlines, roots);
        EXPECT_EQ(problems.size(), c.problems) << problems.join("\n").toStdString();
        if (c.problems > 0 && !problems.isEmpty()) {
            EXPECT_TRUE(problems.front().contains(U(c.named))) << problems.front().toStdString();
        }
    }

    const struct {
        const char *path;
        bool accepted;
    } pathCases[] = {
        {"/sample/基礎情報/番号", true},
        {"/sample/@DTD_version", true},
        {"//明細/品名", true},
        {"/sample/明細[品名 != '']/品名", true},
        {"/sample/基礎情報/番号 | /sample/基礎情報/旧番号", true}, // another version's name beside it
        {"/sample/基礎情報/旧番号", false},
        {"/sample/@version", false},
        {"/projectdata/基礎情報/番号", false},
        {"/sample/番号", false},
    };
    for (const auto &c : pathCases)
        EXPECT_EQ(pathProblems("P", U(c.path), standards, roots).isEmpty(), c.accepted) << c.path;

    TCustomXmlDocument xsl;
    xsl.LoadFromXML(U("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                      "<xsl:template match='明細'><r a='{normalize-space(品名)}' b='{normalize-space(尺度 | 品名)}'/>"
                      "<xsl:value-of select=\"count(/*/基礎情報/番号[. != 'x'])\"/></xsl:template></xsl:stylesheet>"));
    QSet<QString> known;
    namesOf(dtd->root.get(), known);
    EXPECT_TRUE(stylesheetProblems("S.XSL", xsl, known).isEmpty());
    known.remove(U("品名"));
    EXPECT_EQ(stylesheetProblems("S.XSL", xsl, known).size(), 3); // 品名 alone, and 尺度 | 品名
}

// Every rule file of an entry whose DTD the standards outline: the root of the standard, and no
// element (or attribute) that the structure lacks at that place, none required that may be left
// out or that a real file does not hold. Rule files of versions the standards do not outline keep
// the root of their kind.
TEST_F(Standards, RuleFilesFollowTheStructureOfTheirVersion)
{
    QSet<QString> walked;
    QSet<QString> walkedXmls; // "DRAWINGF.XML DRAW04.DTD"
    QStringList notOutlined;
    for (const TEntry &e : entries) {
        const QSet<QString> roots = rootsOfEntry(standards, e);
        const std::vector<const TOutline *> outlines = standards.ofDtd(e.dtd);
        for (const QString &rule : e.ruleFiles) {
            SCOPED_TRACE((e.where + " " + rule).toStdString());
            TCustomXmlDocument doc;
            ASSERT_NO_THROW(doc.LoadFromFile(configPath(rule)));
            expectNone(ruleFileProblems(rule, doc, outlines, roots));
            if (!outlines.empty()) {
                walked.insert(e.dtd.toUpper());
                walkedXmls.insert(e.xml.toUpper() + " " + e.dtd.toUpper());
            } else
                notOutlined << e.dtd + " (" + rule + ")";
        }
    }
    // The versions the standards outline and the import list takes in are all walked.
    for (const char *dtd : {"INDE_C04.DTD", "INDE_D06.DTD", "DRAW04.DTD", "REP04.DTD", "PHOTO05.DTD"})
        EXPECT_TRUE(walked.contains(dtd)) << dtd;
    // The 2017 drawing layout is checked as such in both of its files: the design drawings and the
    // completion drawings.
    for (const char *xml : {"DRAWING.XML DRAW04.DTD", "DRAWINGF.XML DRAW04.DTD"})
        EXPECT_TRUE(walkedXmls.contains(xml)) << xml;
    notOutlined.removeDuplicates();
    std::cout << "Rule files of versions without an outline (root only): " << notOutlined.join(", ").toStdString()
              << std::endl;
}

// The element paths of the import list (kind recognition, media number and count) exist in the
// outline of the version they are written for, and have the root of their kind.
TEST_F(Standards, ImportListPathsExistInTheirVersion)
{
    int checked = 0;
    for (const TEntry &e : entries) {
        const QSet<QString> roots = rootsOfEntry(standards, e);
        const std::vector<const TOutline *> outlines = standards.ofDtd(e.dtd);
        for (const QString &path : e.paths) {
            SCOPED_TRACE((e.where + " " + path).toStdString());
            for (const QString &alternative : alternatives(path)) {
                const QString root = rootOf(alternative);
                if (!root.isEmpty() && !roots.isEmpty()) {
                    EXPECT_TRUE(roots.contains(root)) << U("ルート要素が規格と違います。").toStdString();
                }
                if (outlines.empty())
                    continue;
                bool found = false;
                for (const TOutline *o : outlines)
                    found = found || resolves(*o, alternative);
                EXPECT_TRUE(found) << U("規格の構造に無い要素です：").toStdString() << alternative.toStdString();
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 10);
}

// Every path of the work-information bindings reads an element of an index outline (construction
// constdata, design gyomudata); another version's name may stand beside it in the same union.
TEST_F(Standards, WorkInformationPathsExistInTheIndexOutlines)
{
    const QSet<QString> roots = rootsOfXml(standards, entries, "INDEX_C.XML") + rootsOfXml(standards, entries, "INDEX_D.XML");
    EXPECT_EQ(roots, QSet<QString>({"constdata", "gyomudata"}));
    TCustomXmlDocument bind;
    bind.LoadFromFile(configPath("IPWKINF.XML"));
    const QList<TDomNode> lsts = bind.DocumentElement().ChildElements("lst");
    ASSERT_FALSE(lsts.isEmpty());
    QSet<QString> fieldsOfRoot[2];
    for (const TDomNode &l : lsts) {
        const QString path = l.GetAttribute("indexfilepath");
        SCOPED_TRACE(path.toStdString());
        expectNone(pathProblems("IPWKINF.XML", path, standards, roots));
        for (const QString &alternative : alternatives(path))
            for (const TOutline *o : standards.ofRoot(rootOf(alternative)))
                if (resolves(*o, alternative))
                    fieldsOfRoot[o->root->name == "gyomudata" ? 1 : 0].insert(l.GetAttribute("workpath"));
    }
    // The fields of the work information that both kinds fill from a real index.
    for (const char *field : {"件名", "番号", "実績システム登録番号", "開始日", "終了日", "住所", "施設名称", "発注者",
                              "受注者名", "受注者コード"}) {
        const QString workpath = U("site/contents[@id='7']/contents[@id='701']/item[@name='基礎情報']/sf[@name='%1']/@value").arg(U(field));
        EXPECT_TRUE(fieldsOfRoot[0].contains(workpath)) << "constdata " << field;
        EXPECT_TRUE(fieldsOfRoot[1].contains(workpath)) << "gyomudata " << field;
    }
}

// The conversion stylesheets of entries whose DTD the standards outline read only elements of
// those outlines (another version's name may stand in a union beside one of them).
TEST_F(Standards, ConversionStylesheetsReadElementsOfTheirVersions)
{
    QMap<QString, QSet<QString>> known; // stylesheet -> element names of its outlined versions
    QMap<QString, QStringList> users;
    for (const TEntry &e : entries) {
        if (e.convertXsl.isEmpty() || e.dtd.isEmpty())
            continue;
        users[e.convertXsl] << e.dtd;
        for (const TOutline *o : standards.ofDtd(e.dtd))
            namesOf(o->root.get(), known[e.convertXsl]);
    }
    QStringList notOutlined;
    for (auto it = users.begin(); it != users.end(); ++it) {
        if (!known.contains(it.key())) {
            notOutlined << it.key() + " (" + it.value().join(",") + ")";
            continue;
        }
        SCOPED_TRACE(it.key().toStdString());
        TCustomXmlDocument xsl;
        ASSERT_NO_THROW(xsl.LoadFromFile(configPath(it.key())));
        expectNone(stylesheetProblems(it.key(), xsl, known.value(it.key())));
    }
    for (const char *xsl : {"CVINDEX.XSL", "CVDRAW04.XSL", "CVDRAWF04.XSL", "CVREPORT04.XSL", "CVPHOTO.XSL"})
        EXPECT_TRUE(known.contains(xsl)) << xsl;
    std::cout << "Stylesheets of versions without an outline: " << notOutlined.join(", ").toStdString() << std::endl;
}

// A drawing file name is looked for in the folder of the entry whose rules check it: the drawings
// of DRAWING.XML in DRAWING, those of DRAWINGF.XML (either layout) in DRAWINGF.
TEST(ImportListRules, DrawingFilesAreLookedForInTheirEntrysFolder)
{
    XmlLayerStartup();
    int checked = 0;
    for (const TEntry &e : importListEntries()) {
        for (const QString &rule : e.ruleFiles) {
            SCOPED_TRACE((e.where + " " + rule).toStdString());
            TCustomXmlDocument doc;
            ASSERT_NO_THROW(doc.LoadFromFile(configPath(rule)));
            for (const TDomNode &n : doc.DocumentNode().SelectNodes(U("//e[@n='図面ファイル名']")).Nodes()) {
                EXPECT_EQ(n.GetAttribute("b").section(QLatin1Char('|'), 1, 1), e.folder);
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 6);
}
