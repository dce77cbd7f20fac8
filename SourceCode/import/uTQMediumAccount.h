// Accounting for every file of a medium after its walk: a file that no entry took into the media
// list is recorded as left out, with why, for the import's check list.
#pragma once

#include <QList>
#include <QString>

#include "uTQDataCheck.h"
#include "uTQMediumFolder.h"

class TVirtualMediaDataSauce;

// Walks the whole medium at `root` (medium `mediumNo` of the media list) and records in `leftOut`
// each file, link or other entry below it that the media list does not hold, and each folder that
// cannot be read to its end, unless `leftOut` holds it already (the walk left it out, naming its
// own reason). `upperCase`: the medium shows ISO 9660 names lower-cased and the list holds them
// upper-cased. Folder links are followed where they lead on the medium; each folder is read once
// (by device and inode) however many links reach it, and no deeper than a walk reads. A file the
// list holds under another name (reached through a folder link of the medium) counts as taken in.
// Names are kept as they are; one that is not UTF-8 is named with its bytes shown (\xNN).
void RecordFilesNotTakenIn(TVirtualMediaDataSauce &media, int mediumNo, const QString &root, bool upperCase,
                           TMediumLeftOut &leftOut);

// The check-list entry of an entry left out: its "\"-path below its medium's root as the entry's
// name (as the check list names files: "PHOTO\X.TXT", a file of the root "\X.TXT"), and a finding that names the entry as the person knows it and the reason.
// `text` as a check list can carry it whatever the name: control characters, noncharacters and
// lone surrogates written as \xNN of their UTF-8 bytes; everything else as it is (blanks too).
QString CheckListSafeText(const QString &text);

struct TLeftOutListing {
    QString displayName;
    TCheckFinding finding;
};
QList<TLeftOutListing> LeftOutListings(const TMediumLeftOut &leftOut);
