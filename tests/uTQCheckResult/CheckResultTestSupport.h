// Shared pieces of the check-result tests: fixture paths, a CAD checker whose file list the test
// fills, and readable dumps of trees and grids.
#pragma once

#include <QFileInfo>
#include <QStringList>
#include <functional>

#include "TestSupport.h"
#include "uTQCheckGridModel.h"
#include "uTQCheckTreeModel.h"
#include "uTTavrinCadChecker.h"

namespace korvel::test {

inline QString checkListFixture() { return fixturePath("checkresult/KORVELCHKLIST.XML"); }
inline QString indexResultFixture() { return fixturePath("checkresult/KORVELCHK_INDEX_C.XML"); }
inline QString photoResultFixture() { return fixturePath("checkresult/KORVELCHK_PHOTO.XML"); }

inline TCadCheckRecord cadRecord(int no, const QString &total, const QString &paper = "1")
{
    TCadCheckRecord r;
    r.SchemaNo = no;
    r.ChkFieldNo = "3";
    r.ChkBlocNo = "4";
    r.ECntTotal = total;
    r.ECntPaper = paper;
    r.ECntInfos = "0";
    r.ECntPens = "2";
    r.ECntStrings = "";
    r.ECntLayers = "5";
    return r;
}

// A CAD file with its records added in order (the last one is current).
inline TCadFilePtr cadFile(const QString &path, int no, quint8 state, const QString &manage,
                           const QList<TCadCheckRecord> &records)
{
    auto f = std::make_shared<TCadFile>();
    f->FilePath = path;
    f->No = no;
    f->ChkState = state;
    f->ManageName = manage;
    for (const TCadCheckRecord &r : records) {
        f->SetCurrentValues(r);
        f->AddRecord({}, {});
    }
    return f;
}

// A checker with a file list of the test's choosing; rechecks and removals are scripted.
class FakeCadChecker : public TNullCadChecker {
public:
    TCadFileList files;
    bool results = false;
    struct Call {
        QString op;
        int index;
        int checkNo;
    };
    QList<Call> calls;
    std::function<bool(int, int)> onRecheck;
    std::function<bool(int, int)> onRemove;

    TCadFileList GetCadFiles() const override { return files; }
    bool HasResults() const override { return results; }
    bool RunRecheck(int index, QObject *, int checkNo) override
    {
        calls.append({"recheck", index, checkNo});
        return onRecheck ? onRecheck(index, checkNo) : false;
    }
    bool RemoveCheckRecord(int index, int checkNo) override
    {
        calls.append({"remove", index, checkNo});
        return onRemove ? onRemove(index, checkNo) : false;
    }
};

// Four files: checked with three records, checked without errors, not checked, not a target.
inline std::shared_ptr<FakeCadChecker> sampleCadChecker()
{
    auto checker = std::make_shared<FakeCadChecker>();
    auto add = [&](const TCadFilePtr &f) { checker->files << std::make_pair(f->FilePath, f); };
    add(cadFile("/site/00001/DRAWING/D0001.P21", 1, TCadFile::StateChecked, QString::fromUtf8("図面"),
                {cadRecord(1, "12"), cadRecord(2, "7"), cadRecord(3, "3", "0")}));
    add(cadFile("/site/00001/DRAWING/D0002.P21", 2, TCadFile::StateChecked, QString::fromUtf8("図面"),
                {cadRecord(1, "0", "0")}));
    add(cadFile("/site/00001/DRAWING/D0003.SFC", 3, TCadFile::StateUnchecked, QString::fromUtf8("図面"), {}));
    checker->files << std::make_pair(QString("/site/none"), TCadFilePtr());
    add(cadFile("/site/00001/DRAWING/D0004.DWG", 4, TCadFile::StateNotTarget, QString::fromUtf8("図面"), {}));
    return checker;
}

// One line per node: two blanks per level, the text, the image index and the data value.
inline QStringList dumpTree(const TCheckTreeModel &tree)
{
    QStringList out;
    std::function<void(const TCheckTreeNode *, int)> walk = [&](const TCheckTreeNode *n, int level) {
        out << QString(level * 2, ' ') + n->Text + QString(" [%1] {%2}").arg(n->ImageIndex).arg(n->Data);
        for (int i = 0; i < n->Count(); ++i)
            walk(n->Child(i), level + 1);
    };
    for (int i = 0; i < tree.TopCount(); ++i)
        walk(tree.Top(i), 0);
    return out;
}

// The data rows of a grid, cells joined with "|".
inline QStringList dumpGrid(const TCheckGridModel &grid)
{
    QStringList out;
    for (int r = 1; r < grid.RowCount(); ++r)
        out << grid.Row(r).join('|');
    return out;
}

inline QStringList headerOf(const TCheckGridModel &grid)
{
    QStringList out;
    for (int c = 0; c < grid.ColCount(); ++c)
        out << grid.Cell(c, 0);
    return out;
}

} // namespace korvel::test
