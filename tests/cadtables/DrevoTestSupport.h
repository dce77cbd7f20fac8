// Helpers of the survey-table tests: an environment on the fixture job with a scratch format
// folder, format files, and calling a table's item text for a frame, row and item.
#pragma once

#include "CadText.h"
#include "FormLayout.h"
#include "SurveyCond.h"
#include "SurveyDb.h"
#include "TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace drevotest {

inline std::string sj(const char *utf8)
{
    return CadText::ToSjis(utf8);
}

inline std::string utf8(const CString &s)
{
    return CadText::ToUtf8(s.str());
}

// The fixture job and a scratch format root with every table's folder.
class Env {
public:
    Env()
    {
        EXPECT_TRUE(env.LoadJob(korvel::test::fixturePath("cadtables/drevo/survey.job").toLocal8Bit().constData()));
        root = scratch.path().toStdString() + "/formats";
        env.SetFolder(CADENV_FORMAT_ROOT, CString(root));
        env.SetFolder(CADENV_USER_ITEMS,
                      CString(korvel::test::fixturePath("cadtables/drevo").toStdString()));
    }
    // Writes a format file under the format root (relative path with "/").
    std::string format(const std::string &relative, const char *name, const std::string &body) const
    {
        std::string path = root + "/" + relative;
        QByteArray text = "QVFORM\nNAME " + QByteArray::fromStdString(sj(name)) + "\n" +
                          QByteArray::fromStdString(body);
        EXPECT_TRUE(korvel::test::writeFile(QString::fromStdString(path), text));
        return path;
    }

    korvel::test::ScratchDir scratch;
    std::string root;
    CEnvironObj env;
};

// Conditions with the point roundings set: coordinates 3 decimals, heights 2, distances 3,
// angles to whole seconds; sign mode and grouping as given.
inline CJknMan conditions(int signMode = 0, int thousands = 0)
{
    CJknMan j;
    j.SetInt(0x20001, 16, signMode);
    j.SetInt(0x20001, 224, thousands);
    j.SetRound(0x30001, 17, CRound(3, CRound::HalfUp, 1));
    j.SetRound(0x30001, 18, CRound(3, CRound::HalfUp, 1));
    j.SetRound(0x30001, 33, CRound(2, CRound::HalfUp, 1));
    j.SetRound(0x30001, 49, CRound(3, CRound::HalfUp, 1));
    CRound angle(0, CRound::HalfUp, 1);
    angle.SetAngle(true);
    j.SetRound(0x30001, 97, angle);
    return j;
}

// What a table answers for one item.
struct ItemText {
    int result = 0;
    std::string text;  // UTF-8
    int hori = -1;
    int vert = -1;
};

inline ItemText itemText(const VTableBase &table, int frameKind, unsigned id, int row = 0, int inner = 0,
                         int userId = 0, bool withRepeat = true)
{
    CFormFrame frame(frameKind, 0, userId, 1, 0);
    CFormItem item;
    item.id = id;
    item.frame = &frame;
    CFormRepeatInfo rep;
    rep.m_nIndex = row;
    rep.m_nInner = inner;
    CString text("unset");
    double x = 0, y = 0, w = 0, h = 0;
    CDirection dir;
    CHoriLocate hori;
    CVertLocate vert;
    hori.Set(-1);
    vert.Set(-1);
    CStyle style;
    CDecorate deco;
    CColor color;
    CFont font;
    CLineType lt;
    CPen pen;
    CFace face;
    ItemText out;
    out.result = table.GetItemStr(text, item, withRepeat ? &rep : nullptr, x, y, w, h, dir, hori, vert, style, deco,
                                  color, font, lt, pen, face);
    out.text = utf8(text);
    out.hori = hori.Get();
    out.vert = vert.Get();
    return out;
}

} // namespace drevotest
