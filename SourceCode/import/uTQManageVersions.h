// The versions of a manage XML: the import list gives one entry per DTD version of the same XML,
// and each XML is taken in by exactly one of them, the one of the version the XML declares.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "uTQImportItem.h"
#include "uTQXmlDiagnosis.h"

// The entries of one manage XML in one private folder (one per DTD version), in list order.
using TManageVersionGroup = std::vector<TDigitalFruitManageItem *>;

// The groups of the entries of a kind, in the order of their first entries. Folder entries and
// entries without an XML or DTD name belong to none.
std::vector<TManageVersionGroup> ManageVersionGroups(const TDigitalFruitManageItemList &items);

// The entry of a group that takes in its manage XML, and why.
struct TManageVersionChoice {
    enum class TWay {
        Declared,   // the entry of the version the XML declares
        FirstFound, // the XML declares no version: the first entry whose DTD is there
        Unlisted,   // the XML declares a version the list does not give: the first entry whose
                    // DTD is there takes it in, checked with that entry's rules
        Unknown,    // as Unlisted, but no entry's DTD is there: refused
        Undeclared, // the XML declares no version and no entry's DTD is there: refused
    };
    TWay Way = TWay::Undeclared;
    TDigitalFruitManageItem *Entry = nullptr; // nullptr when refused
    bool DtdMissing = false; // the chosen entry's DTD is not there
    int DtdsThere = 0;       // entries of the group whose DTD is there
    QString Declared;        // what the XML declares, as written: DTD_version="05"、DOCTYPE PHOTO05.DTD
};

// Chooses the entry of `group` for an XML declaring `facts` (read): by its DTD_version when it has
// one and the list gives versions (the entry whose version is equal, or the same decimal number;
// of several such, the one whose DTD the DOCTYPE names, else one whose DTD is there, else the
// first), else by its DOCTYPE (the entry whose DTD it names, ignoring case). When what it declares names
// no entry, the kind is still told by the DTD beside it: the first entry in list order for which
// `dtdThere` holds (Unlisted); when none is there but the DTD the DOCTYPE names is
// (`declaredDtdThere`: a later version delivered with its own DTD), the entry of the nearest
// rules (the most `likeness`, the number of the XML's elements its rules check; of those the
// latest version not after the declared number, else the earliest after it; Unlisted);
// Unknown otherwise. An XML declaring neither goes to the first entry for which `dtdThere` holds.
// Only the entries whose rules check the XML's root element are chosen from, where there is one
// (two layouts of one version differ in it).
TManageVersionChoice ChooseManageVersion(const TManageVersionGroup &group, const TXmlFileFacts &facts,
                                         const std::function<bool(const TDigitalFruitManageItem &)> &dtdThere,
                                         const std::function<bool(const QString &)> &declaredDtdThere = {},
                                         const std::function<int(const TDigitalFruitManageItem &)> &likeness = {});

// Whether an XML declaring `facts` may be taken in by `entry` alone: its DTD_version is the
// entry's version (where the entry has one) and its DOCTYPE, if any, names the entry's DTD, else
// its DOCTYPE names the entry's DTD; true when it declares neither or could not be read. Lets an entry leave the early conversion to the version
// the XML declares.
bool MayTakeInAlone(const TXmlFileFacts &facts, const TDigitalFruitManageItem &entry);

// The DTD names of a group, each once, joined with "、" (for messages).
QString ManageVersionDtdNames(const TManageVersionGroup &group);

// After the media are gathered: every manage XML found is taken in by exactly one entry of its
// group (ChooseManageVersion on what the XML declares; a DTD is there when it was walked on some
// medium); the other entries of the group are not present. A chosen entry whose DTD is missing
// gets a finding that it is missing; one chosen among several whose DTDs are there because the
// XML declares no version gets a finding naming the choice; one that declares a version the list
// does not give is taken in by the entry whose DTD is there, with a finding naming what it
// declares and the version it was checked as; all are logged. Raises TQError naming the XML on
// the medium when no entry's DTD is there and its version cannot be told (it declares none, or
// one the list does not give, or it cannot be read). An XML that cannot be read while some
// DTD is there goes to the first such entry, whose conversion then names the problem.
void TakeInOneEntryPerManageXml(const TDigitalFruitManageItemList &items);

// At selection, for the kind list: marks Listed the entries the medium at `mediumRoot` would
// have taken in, one per group (folder entries are always listed). A group whose XML is not on
// that medium is listed by its first entry when later media may hold it (`mediaCount` above 1),
// and not at all otherwise; a group whose XML would be refused is listed by its first entry (the
// import stops there, naming the XML).
void ListEntriesTakenIn(const TDigitalFruitManageItemList &items, const QString &mediumRoot, int mediaCount);
