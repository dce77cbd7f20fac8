// The step list of an import run.
#include "uTQActionSelector.h"

#include <QStringList>

QString TActionSelectorItem::NumberText() const
{
    return QStringLiteral("  ") + QString::number(m_number) + QLatin1Char('.');
}

QString TActionSelectorItem::Explanation() const
{
    if (!ExplanationVisible())
        return {};
    return QString(m_hint).replace(QStringLiteral("#13"), QStringLiteral("\r\n"));
}

void TActionSelectorItem::SetState(int state)
{
    m_state = state;
    switch (state) {
    case 0: m_controlsEnabled = true; break;
    case 1: m_controlsEnabled = false; break;
    case 2: m_tick = TTick::Unchecked; break;
    case 3: m_tick = TTick::Checked; break;
    case 4: m_tick = TTick::Grayed; break;
    case 5:
        m_topEnabled = true;
        m_controlsEnabled = true;
        m_tick = TTick::Checked;
        break;
    case 6: m_topEnabled = true; m_tick = TTick::Unchecked; break;
    case 7: m_topEnabled = true; m_tick = TTick::Grayed; break;
    case 8: m_topEnabled = false; m_tick = TTick::Checked; break;
    case 9: m_topEnabled = false; m_tick = TTick::Unchecked; break;
    case 10: m_topEnabled = false; m_tick = TTick::Grayed; break;
    case 11:
        m_topEnabled = false;
        m_tick = TTick::Unchecked;
        m_controlsEnabled = false;
        break;
    default: break;
    }
}

void TActionSelectorItem::Click(bool checked)
{
    if (!m_topEnabled || !m_controlsEnabled)
        return;
    m_tick = checked ? TTick::Checked : TTick::Unchecked;
    if (Action)
        Action->Enabled = checked;
}

TActionSelectorItem &TActionSelector::AddLine(const QString &caption)
{
    auto line = std::make_shared<TActionSelectorItem>();
    line->SetCaption(caption);
    line->SetNumber(Count() + 1);
    m_lines.append(line);
    return *line;
}

void TActionSelector::BuildFromActionList(const TImportActionList &actions)
{
    for (const TImportActionPtr &action : actions) {
        if (!action || !action->Visible)
            continue;
        TActionSelectorItem &line = AddLine(action->Caption);
        line.SetState(action->Tag);
        if (action->Caption == QString::fromUtf8("CADデータチェック")) {
            line.IsCadLine = true;
            line.SetHint(action->Hint);
            if (!action->Enabled)
                line.SetState(11);
        } else {
            line.SetHint(action->Hint);
        }
        line.Action = action;
    }
}

void TActionSelector::Clear()
{
    m_lines.clear();
    m_position = 0;
}

TActionSelectorItem *TActionSelector::NextLine()
{
    if (!HasNext() || m_position < 0)
        return nullptr;
    return m_lines[m_position++].get();
}

TActionSelectorItem *TActionSelector::Line(int index) const
{
    return index >= 0 && index < Count() ? m_lines[index].get() : nullptr;
}

TActionSelectorItem *TActionSelector::FindLine(const QString &actionName) const
{
    for (const TActionSelectorItemPtr &line : m_lines)
        if (line->Action && line->Action->Name == actionName)
            return line.get();
    return nullptr;
}

QStringList TActionSelector::Captions() const
{
    QStringList captions;
    for (const TActionSelectorItemPtr &line : m_lines)
        captions << line->Caption();
    return captions;
}
