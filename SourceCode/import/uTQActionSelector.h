// The step list of an import run as the wizard shows it: one line per visible step action, with
// its number, caption, explanation and tick state, and the position of the next line to run.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

// One action of the import wizard: a step of the run (or a button) with what it runs.
struct TImportAction {
    QString Name;       // "ActionImportXmlSearchDir", ...
    QString Caption;
    QString Hint;       // "#13" stands for a line break
    int Tag = 10;       // the initial state of the step's line
    bool Visible = true;
    bool Enabled = true;
    std::function<void()> Execute;
};
using TImportActionPtr = std::shared_ptr<TImportAction>;
using TImportActionList = QList<TImportActionPtr>;

// One line of the step list.
class TActionSelectorItem {
public:
    enum class TTick { Unchecked, Checked, Grayed };

    void SetCaption(const QString &caption) { m_caption = caption; }
    QString Caption() const { return m_caption; }
    // The number shown before the caption: two blanks, n and ".".
    void SetNumber(int number) { m_number = number; }
    int Number() const { return m_number; }
    QString NumberText() const;
    // Keeps the text; the explanation shows it with "#13" turned into CR LF, hidden when blank.
    void SetHint(const QString &hint) { m_hint = hint; }
    QString Hint() const { return m_hint; }
    QString Explanation() const;
    bool ExplanationVisible() const { return !m_hint.trimmed().isEmpty(); }
    // States 0-11 of the line (tick box, its top panel and the controls).
    void SetState(int state);
    int State() const { return m_state; }
    // The tick box is checked or grayed: the line's action runs.
    bool IsChecked() const { return m_tick != TTick::Unchecked; }
    TTick Tick() const { return m_tick; }
    bool TopEnabled() const { return m_topEnabled; }
    bool ControlsEnabled() const { return m_controlsEnabled; }
    // A click on the tick box: the box and the line's action follow it.
    void Click(bool checked);

    bool IsCadLine = false;
    TImportActionPtr Action;

private:
    QString m_caption;
    QString m_hint;
    int m_number = 0;
    int m_state = 0;
    TTick m_tick = TTick::Unchecked;
    bool m_topEnabled = true;
    bool m_controlsEnabled = true;
};
using TActionSelectorItemPtr = std::shared_ptr<TActionSelectorItem>;

// The step list with its position (the next line to run).
class TActionSelector {
public:
    // A new line below the others, numbered from 1.
    TActionSelectorItem &AddLine(const QString &caption);
    // One line per visible action, in order: its state from the tag; the "CADデータチェック" line is
    // the CAD line (state 11 when its action is disabled).
    void BuildFromActionList(const TImportActionList &actions);
    void Clear();
    void Reset() { m_position = 0; }
    bool HasNext() const { return m_position < Count(); }
    void MoveToLast() { m_position = Count() - 1; }
    // The line at the position; the position moves on. nullptr past the end.
    TActionSelectorItem *NextLine();
    int Count() const { return static_cast<int>(m_lines.size()); }
    int Position() const { return m_position; }
    TActionSelectorItem *Line(int index) const;
    // The line of that action name; nullptr when none.
    TActionSelectorItem *FindLine(const QString &actionName) const;
    QStringList Captions() const;

private:
    QList<TActionSelectorItemPtr> m_lines;
    int m_position = 0;
};
