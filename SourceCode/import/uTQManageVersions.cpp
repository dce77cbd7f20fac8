// The choice of one entry per manage XML by the version it declares.
#include "uTQManageVersions.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <mutex>
#include <optional>

#include "uTQError.h"
#include "uTQKorvel.h"
#include "uTQMediumFolder.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

namespace {

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

void logChoice(const QString &text, const QString &path)
{
    if (const auto log = RunningInfo())
        log->AddError(text + QStringLiteral("\r\n") + path);
}

// Two version texts name the same version: equal, or the same strict decimal number ("5", "05").
bool sameVersion(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a == b)
        return true;
    int x = 0;
    int y = 0;
    return ParseDecimalInt(a, x) && ParseDecimalInt(b, y) && x == y;
}

// The entry's folder as a "\"-path below the medium root ("" = the root): without the
// recursion mark and trailing separators.
QString entryFolder(const TDigitalFruitManageItem &item)
{
    QString folder = QString(item.PrivateFolder).remove(QLatin1Char('*'));
    while (folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);
    return folder == QLatin1String(".") ? QString() : folder;
}

QString inFolder(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('\\') + name;
}

bool isVersionEntry(const TDigitalFruitManageItem &item)
{
    return item.ManageId != 1000 && !item.ManageXmlName.isEmpty() && !item.ManageDtdName.isEmpty();
}

// A DTD counts as there once it was walked on some medium.
bool dtdWalked(const TDigitalFruitManageItem &item)
{
    return item.Present || item.ManageDtdFound;
}

// The finding goes with the entry's check file of its XML: the copy of the first medium holding
// it (the XML found last may be a later medium's copy, which is not checked again).
void addFinding(TDigitalFruitManageItem &entry, const TCheckFinding &finding)
{
    const QString name = QFileInfo(entry.FoundManageXmlPath).fileName();
    for (TChkFile &file : entry.CheckFiles.Files())
        if (QFileInfo(file.FilePath).fileName().compare(name, Qt::CaseInsensitive) == 0) {
            file.Findings.append(finding);
            return;
        }
}

// A rule file as the caches below know it: its path, size and time (an edited file is read again).
QString ruleFileKey(const QString &path)
{
    const QFileInfo info(path);
    return path + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n')
           + QString::number(info.lastModified().toMSecsSinceEpoch());
}

// What is read from rule files, once per rule file (ruleFileKey -> what was read).
template <typename T>
struct TRuleFileCache {
    std::mutex lock;
    QHash<QString, T> known;
};

// What `read` (rules, value) puts into a value from the rule file of the entry's first target that
// applies to it, read once per rule file through `cache`; what it put until the file failed to
// read, T() when the entry has no rule file.
template <typename T, typename Read>
T fromRuleFile(TRuleFileCache<T> &cache, const TDigitalFruitManageItem &entry, Read read)
{
    for (const TChkTargetFile &target : entry.CheckFiles.Targets()) {
        if (target.RuleFile.isEmpty() || !TChkFIles::Matches(target.Pattern, entry.ManageXmlName))
            continue;
        {
            const std::lock_guard<std::mutex> held(cache.lock);
            const auto found = cache.known.constFind(ruleFileKey(target.RuleFile));
            if (found != cache.known.constEnd())
                return found.value();
        }
        T value{};
        try {
            TCustomXmlDocument rules;
            rules.LoadFromFile(target.RuleFile);
            read(rules, value);
        } catch (const std::exception &) {
        }
        const std::lock_guard<std::mutex> held(cache.lock);
        cache.known.insert(ruleFileKey(target.RuleFile), value);
        return value;
    }
    return T{};
}

// The root element an entry's rules check (the first "e" of its rule file), "" when it cannot be
// told. Two layouts that share a version number (DRAWINGF.XML of DRAWF04.DTD and of DRAW04.DTD)
// differ in it.
QString rootOfEntry(const TDigitalFruitManageItem &entry)
{
    if (!entry.RootName.isEmpty())
        return entry.RootName;
    static TRuleFileCache<QString> roots;
    return fromRuleFile(roots, entry, [](const TCustomXmlDocument &rules, QString &root) {
        const QList<TDomNode> top = rules.DocumentElement().ChildElements(QStringLiteral("e"));
        if (!top.isEmpty())
            root = top.first().GetAttribute(QStringLiteral("n"));
    });
}

// The entry's rules check an XML of this root (or the root cannot be told on either side).
bool rootFits(const TDigitalFruitManageItem &entry, const TXmlFileFacts &facts)
{
    if (facts.RootName.isEmpty())
        return true;
    const QString root = rootOfEntry(entry);
    return root.isEmpty() || root == facts.RootName;
}

// "INDE_C04.DTD（版 04）": the entry whose rules check an XML, as a finding names it.
QString checkedAsText(const TDigitalFruitManageItem &entry)
{
    return entry.Version.isEmpty() ? entry.ManageDtdName
                                   : entry.ManageDtdName + utf8("（版 ") + entry.Version + utf8("）");
}

// The number of the version an XML declares: its DTD_version, else the digits that end its
// DOCTYPE's DTD name (PHOTO06.DTD: 6); -1 when neither gives one.
int declaredNumber(const TXmlFileFacts &facts)
{
    int n = 0;
    if (ParseDecimalInt(facts.DtdVersion, n))
        return n;
    const QString stem = QFileInfo(facts.SystemName).completeBaseName();
    qsizetype digits = stem.size();
    while (digits > 0 && stem.at(digits - 1).isDigit() && stem.at(digits - 1).unicode() < 0x80)
        --digits;
    return ParseDecimalInt(stem.mid(digits), n) ? n : -1;
}

// The entry whose rules are nearest to an XML of a version the list does not give: the one whose
// rules name most of the XML's elements (`likeness`; version numbers do not follow the layouts:
// DRAW04 is the 2017 layout, DRAW05 an earlier one), of those the latest version not after the
// declared number, else the earliest after it; the first entry when nothing tells them apart.
TDigitalFruitManageItem *nearestVersion(const TManageVersionGroup &group, const TXmlFileFacts &facts,
                                        const std::function<int(const TDigitalFruitManageItem &)> &likeness)
{
    const int declared = declaredNumber(facts);
    TDigitalFruitManageItem *best = nullptr;
    int bestLikeness = -1;
    int bestDistance = 0;
    for (TDigitalFruitManageItem *item : group) {
        const int like = likeness ? likeness(*item) : 0;
        int version = 0;
        // Not after the declared number: the distance; after it: behind every one not after it.
        int distance = 1 << 20;
        if (ParseDecimalInt(item->Version, version))
            distance = declared < 0 ? -version : (version <= declared ? declared - version : (1 << 16) + version - declared);
        if (!best || like > bestLikeness || (like == bestLikeness && distance < bestDistance)) {
            best = item;
            bestLikeness = like;
            bestDistance = distance;
        }
    }
    return best;
}

// The element names an entry's rule file checks (its "e" entries), read once per rule file.
QSet<QString> ruleElementNames(const TDigitalFruitManageItem &entry)
{
    static TRuleFileCache<QSet<QString>> known;
    return fromRuleFile(known, entry, [](const TCustomXmlDocument &rules, QSet<QString> &names) {
        for (const TDomNode &e : rules.DocumentNode().SelectNodes(QStringLiteral("//e/@n")).Nodes())
            names.insert(e.NodeValue());
    });
}

// How many of the element names of the XML at `path` an entry's rules check: a function that
// reads the XML once, on its first call.
std::function<int(const TDigitalFruitManageItem &)> likenessTo(const QString &path)
{
    auto names = std::make_shared<std::optional<QSet<QString>>>();
    return [names, path](const TDigitalFruitManageItem &entry) {
        if (!names->has_value()) {
            QSet<QString> found;
            try {
                TCustomXmlDocument xml;
                xml.LoadFromFile(path);
                for (const TDomNode &e : xml.DocumentNode().SelectNodes(QStringLiteral("//*")).Nodes())
                    found.insert(e.NodeName());
            } catch (const std::exception &) {
            }
            *names = std::move(found);
        }
        const QSet<QString> checked = ruleElementNames(entry);
        int count = 0;
        for (const QString &name : **names)
            count += checked.contains(name) ? 1 : 0;
        return count;
    };
}

} // namespace

std::vector<TManageVersionGroup> ManageVersionGroups(const TDigitalFruitManageItemList &items)
{
    std::vector<TManageVersionGroup> groups;
    for (const auto &owned : items) {
        TDigitalFruitManageItem *item = owned.get();
        if (!isVersionEntry(*item))
            continue;
        const auto same = std::find_if(groups.begin(), groups.end(), [item](const TManageVersionGroup &group) {
            const TDigitalFruitManageItem &first = *group.front();
            return first.ManageXmlName.compare(item->ManageXmlName, Qt::CaseInsensitive) == 0
                   && entryFolder(first).compare(entryFolder(*item), Qt::CaseInsensitive) == 0;
        });
        if (same == groups.end())
            groups.push_back({item});
        else
            same->push_back(item);
    }
    return groups;
}

bool MayTakeInAlone(const TXmlFileFacts &facts, const TDigitalFruitManageItem &entry)
{
    if (!facts.Read)
        return true;
    // An XML of another layout's root is left to the entry of that layout.
    if (!rootFits(entry, facts))
        return false;
    // Of the same version, an XML whose DOCTYPE names another DTD may be of another layout
    // that shares the version number: the choice among the entries decides it.
    if (!facts.DtdVersion.isEmpty() && !entry.Version.isEmpty())
        return sameVersion(entry.Version, facts.DtdVersion)
               && (facts.SystemName.isEmpty() || entry.ManageDtdName.compare(facts.SystemName, Qt::CaseInsensitive) == 0);
    if (!facts.SystemName.isEmpty())
        return entry.ManageDtdName.compare(facts.SystemName, Qt::CaseInsensitive) == 0;
    return true;
}

QString ManageVersionDtdNames(const TManageVersionGroup &group)
{
    QStringList names;
    for (const TDigitalFruitManageItem *item : group)
        if (!names.contains(item->ManageDtdName, Qt::CaseInsensitive))
            names << item->ManageDtdName;
    return names.join(utf8("、"));
}

TManageVersionChoice ChooseManageVersion(const TManageVersionGroup &all, const TXmlFileFacts &facts,
                                         const std::function<bool(const TDigitalFruitManageItem &)> &dtdThere,
                                         const std::function<bool(const QString &)> &declaredDtdThere,
                                         const std::function<int(const TDigitalFruitManageItem &)> &likeness)
{
    TManageVersionChoice choice;
    for (const TDigitalFruitManageItem *item : all)
        if (dtdThere(*item))
            ++choice.DtdsThere;
    // The root element tells layouts apart that share a version: only the entries whose rules
    // check the XML's root are chosen from, where there is one.
    TManageVersionGroup group;
    for (TDigitalFruitManageItem *item : all)
        if (rootFits(*item, facts))
            group.push_back(item);
    if (group.empty())
        group = all;
    if (!facts.DtdVersion.isEmpty())
        choice.Declared = QStringLiteral("DTD_version=\"") + facts.DtdVersion + QLatin1Char('"');
    if (!facts.SystemName.isEmpty())
        choice.Declared += (choice.Declared.isEmpty() ? QString() : utf8("、")) + QStringLiteral("DOCTYPE ") + facts.SystemName;

    // The version the XML declares: its DTD_version (where the list gives versions to compare it
    // with), else (or when that names no entry) the DTD its DOCTYPE names, which is the DTD a
    // parser would read. A declaration that names no entry is not guessed at.
    const bool listGivesVersions = std::any_of(group.begin(), group.end(),
                                               [](const TDigitalFruitManageItem *i) { return !i->Version.isEmpty(); });
    const bool byVersion = !facts.DtdVersion.isEmpty() && listGivesVersions;
    if (byVersion || !facts.SystemName.isEmpty()) {
        // Two layouts may share a version number (DRAWINGF.XML of DRAWF04.DTD and of DRAW04.DTD):
        // among the entries of that version, the one whose DTD the DOCTYPE names, else the one
        // whose DTD is there, else the first.
        if (byVersion)
            for (TDigitalFruitManageItem *item : group)
                if (!choice.Entry && sameVersion(item->Version, facts.DtdVersion) && !facts.SystemName.isEmpty()
                    && item->ManageDtdName.compare(facts.SystemName, Qt::CaseInsensitive) == 0)
                    choice.Entry = item;
        if (byVersion)
            for (TDigitalFruitManageItem *item : group)
                if (!choice.Entry && sameVersion(item->Version, facts.DtdVersion) && dtdThere(*item))
                    choice.Entry = item;
        if (byVersion)
            for (TDigitalFruitManageItem *item : group)
                if (!choice.Entry && sameVersion(item->Version, facts.DtdVersion))
                    choice.Entry = item;
        if (!facts.SystemName.isEmpty())
            for (TDigitalFruitManageItem *item : group)
                if (!choice.Entry && item->ManageDtdName.compare(facts.SystemName, Qt::CaseInsensitive) == 0)
                    choice.Entry = item;
        if (choice.Entry) {
            choice.Way = TManageVersionChoice::TWay::Declared;
            choice.DtdMissing = !dtdThere(*choice.Entry);
            return choice;
        }
        // A version the list does not give (a newer one, as a rule): the kind is told by the
        // listed DTD that lies beside the XML, whose entry's rules check it.
        for (TDigitalFruitManageItem *item : group)
            if (!choice.Entry && dtdThere(*item))
                choice.Entry = item;
        // None is there, but the DTD the XML names is (a later version delivered with its own
        // DTD): the entry of the nearest version checks it.
        if (!choice.Entry && !facts.SystemName.isEmpty() && declaredDtdThere && declaredDtdThere(facts.SystemName))
            choice.Entry = nearestVersion(group, facts, likeness);
        choice.Way = choice.Entry ? TManageVersionChoice::TWay::Unlisted : TManageVersionChoice::TWay::Unknown;
        return choice;
    }
    for (TDigitalFruitManageItem *item : group)
        if (!choice.Entry && dtdThere(*item))
            choice.Entry = item;
    choice.Way = choice.Entry ? TManageVersionChoice::TWay::FirstFound : TManageVersionChoice::TWay::Undeclared;
    return choice;
}

void TakeInOneEntryPerManageXml(const TDigitalFruitManageItemList &items)
{
    using TWay = TManageVersionChoice::TWay;
    for (const TManageVersionGroup &group : ManageVersionGroups(items)) {
        const auto found = std::find_if(group.begin(), group.end(), [](const TDigitalFruitManageItem *i) {
            return i->ManageXmlFound && !i->FoundManageXmlPath.isEmpty();
        });
        if (found == group.end())
            continue;
        const TDigitalFruitManageItem &holder = **found;
        const QString xml = holder.FoundManageXmlPath;
        const QString shown = UserPath(holder.FoundManageXmlSource.isEmpty() ? xml : holder.FoundManageXmlSource);
        const QString names = ManageVersionDtdNames(group);
        const bool anyDtd = std::any_of(group.begin(), group.end(), [](const TDigitalFruitManageItem *i) { return dtdWalked(*i); });

        // Without any DTD the XML alone tells the version, so it is read whole (a refusal says
        // why it cannot be read); with one, its start is enough.
        const TXmlFileFacts facts = anyDtd ? ReadXmlHeadFacts(xml) : ReadXmlFileFacts(xml);
        TManageVersionChoice choice;
        if (facts.Read) {
            // The DTD the XML names lies beside it on the medium (or beside its copy).
            const auto declaredDtdThere = [&holder](const QString &dtd) {
                for (const QString &beside : {holder.FoundManageXmlSource, holder.FoundManageXmlPath}) {
                    if (beside.isEmpty())
                        continue;
                    const QDir folder = QFileInfo(beside).dir();
                    for (const QString &name : folder.entryList(QDir::Files))
                        if (name.compare(dtd, Qt::CaseInsensitive) == 0)
                            return true;
                }
                return false;
            };
            choice = ChooseManageVersion(group, facts, dtdWalked, declaredDtdThere, likenessTo(xml));
        } else if (anyDtd) {
            // The version cannot be told: the first entry whose DTD is there takes it, and its
            // conversion names what is wrong with the file.
            choice.Way = TWay::FirstFound;
            for (TDigitalFruitManageItem *item : group)
                if (!choice.Entry && dtdWalked(*item))
                    choice.Entry = item;
        } else {
            throw TQError::CreateWithSource(holder.ManageXmlName + utf8("を取り込めません。DTDファイル（") + names
                                                + utf8("）が無く、XMLも読めません。"),
                                            shown + utf8("：") + facts.Problem);
        }

        if (choice.Way == TWay::Unknown)
            throw TQError::CreateWithSource(
                holder.ManageXmlName + utf8("のDTDファイル（") + (facts.SystemName.isEmpty() ? names : facts.SystemName)
                    + utf8("）が有りません。XMLの版は取り込める版（") + names + utf8("）ではありません。"),
                shown + utf8("（") + choice.Declared + utf8("）"));
        if (!choice.Entry)
            throw TQError::CreateWithSource(holder.ManageXmlName + utf8("のDTDファイル（") + names
                                                + utf8("）が有りません。XMLに版の指定が無いため取り込めません。"),
                                            shown);

        // One entry takes the XML in: the others of its group leave it alone.
        TDigitalFruitManageItem &chosen = *choice.Entry;
        for (TDigitalFruitManageItem *item : group)
            item->Present = item == &chosen;
        if (chosen.FoundManageXmlPath.isEmpty()) {
            chosen.FoundManageXmlPath = holder.FoundManageXmlPath;
            chosen.FoundManageXmlSource = holder.FoundManageXmlSource;
        }
        const QString xmlName = QFileInfo(chosen.FoundManageXmlPath).fileName();

        if (choice.DtdMissing) {
            const QString &missing = chosen.ManageDtdName;
            TCheckFinding finding;
            finding.Name = facts.RootName;
            finding.Value = missing;
            finding.CheckName = utf8("DTDファイル存在確認");
            finding.Message = utf8("DTDファイルが有りません。");
            finding.Factor = missing;
            finding.Repair = missing + utf8("を") + xmlName + utf8("と同じフォルダに格納してください。（版 ")
                             + chosen.Version + utf8(" として検査しました）");
            addFinding(chosen, finding);
            logChoice(chosen.ManageName + utf8("：DTDファイル（") + missing + utf8("）が有りません。XMLの版（")
                          + chosen.Version + utf8("）から取り込みます。"),
                      shown);
        } else if (choice.Way == TWay::Unlisted) {
            // Taken in by the listed DTD beside it: the check list says what the XML declares
            // and the version it was checked as.
            const QString checkedAs = checkedAsText(chosen);
            TCheckFinding finding;
            finding.Name = facts.RootName;
            finding.Value = facts.DtdVersion.isEmpty() ? facts.SystemName : facts.DtdVersion;
            finding.CheckName = utf8("DTDの版確認");
            finding.Message = utf8("XMLの版（") + choice.Declared + utf8("）は取り込める版ではありません。") + checkedAs
                              + utf8("として検査しました。");
            finding.Factor = choice.Declared;
            finding.Repair = utf8("取り込める版（") + names + utf8("）のXMLとして作成してください。");
            addFinding(chosen, finding);
            logChoice(chosen.ManageName + utf8("：XMLの版（") + choice.Declared + utf8("）は取り込める版（") + names
                          + utf8("）ではないため、") + checkedAs + utf8("として取り込みます。"),
                      shown);
        } else if (choice.Way == TWay::FirstFound && facts.Read && choice.DtdsThere > 1) {
            // Several versions' DTDs lie beside an XML that names none: the choice is told.
            TCheckFinding finding;
            finding.Name = facts.RootName;
            finding.Value = chosen.ManageDtdName;
            finding.CheckName = utf8("DTDの版確認");
            finding.Message = utf8("XMLに版の指定が有りません。");
            finding.Factor = names;
            finding.Repair = utf8("DTD_version属性とDOCTYPEで版を指定してください。（") + chosen.ManageDtdName
                             + utf8("の版 ") + chosen.Version + utf8(" として検査しました）");
            addFinding(chosen, finding);
            logChoice(chosen.ManageName + utf8("：XMLに版の指定が無いため、DTDファイル（") + names + utf8("）のうち先頭の")
                          + chosen.ManageDtdName + utf8("の版（") + chosen.Version + utf8("）で取り込みます。"),
                      shown);
        }
    }
}

void ListEntriesTakenIn(const TDigitalFruitManageItemList &items, const QString &mediumRoot, int mediaCount)
{
    for (const auto &owned : items)
        owned->Listed = true;
    const TMediumFolder medium(mediumRoot);
    for (const TManageVersionGroup &group : ManageVersionGroups(items)) {
        for (TDigitalFruitManageItem *item : group)
            item->Listed = false;
        const QString folder = entryFolder(*group.front());
        const QString xml = mediumRoot.isEmpty() ? QString() : medium.ResolveFile(inFolder(folder, group.front()->ManageXmlName));
        if (xml.isEmpty()) {
            // Not on this medium: a later one may hold it.
            group.front()->Listed = mediaCount > 1;
            continue;
        }
        const auto dtdThere = [&](const TDigitalFruitManageItem &item) {
            return !medium.ResolveFile(inFolder(folder, item.ManageDtdName)).isEmpty();
        };
        const TXmlFileFacts facts = ReadXmlHeadFacts(xml);
        TDigitalFruitManageItem *entry = nullptr;
        if (facts.Read) {
            entry = ChooseManageVersion(
                        group, facts, dtdThere,
                        [&](const QString &dtd) { return !medium.ResolveFile(inFolder(folder, dtd)).isEmpty(); },
                        likenessTo(xml))
                        .Entry;
        } else {
            for (TDigitalFruitManageItem *item : group)
                if (!entry && dtdThere(*item))
                    entry = item;
        }
        (entry ? entry : group.front())->Listed = true;
    }
}
