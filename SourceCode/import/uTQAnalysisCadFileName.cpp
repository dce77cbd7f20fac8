// CAD drawing file names read after the naming rule, with the drawing kinds of the work types.
#include "uTQAnalysisCadFileName.h"

namespace {

struct TDefault {
    const char *name;
    const char *value;
};

constexpr TDefault kDefaults[] = {
    {"ライフサイクルコード", "?"}, {"ライフサイクル", "?"}, {"整理番号", "0"},   {"図面種類コード", "?"},
    {"図面種類", "?"},             {"図面種類コメント", "?"}, {"図面番号", "0"}, {"改訂履歴", "0"},
};

QString lifeCycleName(QChar code)
{
    switch (code.unicode()) {
    case 'S': return QString::fromUtf8("測量");
    case 'D': return QString::fromUtf8("設計");
    case 'C': return QString::fromUtf8("施工");
    case 'M': return QString::fromUtf8("維持管理");
    default: return {};
    }
}

// A name of the 2017 drawing standard puts the drawing number first (001D0PLZ.P21): three digits
// open it, where the earlier standard's names open with the life-cycle letter (D0PL001Z.P21).
bool numberFirst(const QString &fileName)
{
    return fileName.size() >= 3 && fileName.at(0).isDigit() && fileName.at(1).isDigit() && fileName.at(2).isDigit();
}

} // namespace

TAnalysisCadFileName::TAnalysisCadFileName()
{
    Reset();
}

void TAnalysisCadFileName::Reset()
{
    m_values.clear();
    for (const TDefault &d : kDefaults)
        m_values.append({QString::fromUtf8(d.name), QString::fromUtf8(d.value)});
}

void TAnalysisCadFileName::set(const char *name, const QString &value)
{
    const QString key = QString::fromUtf8(name);
    for (auto &pair : m_values) {
        if (pair.first == key) {
            pair.second = value;
            return;
        }
    }
}

bool TAnalysisCadFileName::LoadDrawInfo(const QString &path)
{
    try {
        m_drawInfo.LoadFromFile(path);
        return true;
    } catch (const std::exception &) {
        m_drawInfo.SetActive(false);
        return false;
    }
}

bool TAnalysisCadFileName::AnalyzeName(const QString &fileName)
{
    Reset();
    if (fileName.size() < 12)
        return false;
    try {
        // Where each part stands: life cycle, number, drawing kind, drawing number, revision.
        const bool byNumber = numberFirst(fileName);
        const int cycleAt = byNumber ? 3 : 0;
        const int drawingNumberAt = byNumber ? 0 : 4;
        set("ライフサイクルコード", fileName.mid(cycleAt, 1));
        const QString lifeCycle = lifeCycleName(fileName.at(cycleAt));
        if (!lifeCycle.isEmpty())
            set("ライフサイクル", lifeCycle);
        set("整理番号", fileName.mid(cycleAt + 1, 1));
        const QString kind = fileName.mid(cycleAt + 2, 2);
        set("図面種類コード", kind);
        set("図面番号", fileName.mid(drawingNumberAt, 3));
        set("改訂履歴", fileName.mid(7, 1));
        if (m_drawInfo.Active()) {
            const TDomNode lf = SelectNode(m_drawInfo, QStringLiteral("//lf[@enable=\"y\" and @code=")
                                                           + XPathLiteral(kind) + QStringLiteral("]"));
            if (!lf.IsNull()) {
                set("図面種類", lf.GetAttribute(QStringLiteral("value")));
                set("図面種類コメント", lf.GetAttribute(QStringLiteral("comment")));
            }
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

QString TAnalysisCadFileName::GetValue(const QString &name) const
{
    for (const auto &pair : m_values)
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    return {};
}
