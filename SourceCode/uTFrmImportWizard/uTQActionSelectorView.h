// The step panel of the import wizard: one line per step of the run with its number, tick box,
// explanation and, for the CAD data check, its settings button, drawn from the headless step list.
#pragma once

#include <QCheckBox>
#include <QList>
#include <QWidget>
#include <functional>

#include "uTQActionSelector.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

// A tick box whose click only switches between ticked and unticked; grayed comes from a state.
class TActionTickBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override;
};

// One line of the step panel, showing one TActionSelectorItem of the step list.
class TActionSelectorLine : public QWidget {
    Q_OBJECT
public:
    TActionSelectorLine(TActionSelectorItem &item, QWidget *parent);

    TActionSelectorItem &Item() const { return m_item; }
    // Shows the item as it stands: number, caption, tick, enabling and explanation.
    void Refresh();
    // Bold and red while the step runs; normal type in the window-text colour afterwards.
    void SetRunning(bool running);
    bool IsRunning() const { return m_running; }

    QWidget *TopPanel = nullptr;
    QLabel *NumberLabel = nullptr;
    TActionTickBox *TickBox = nullptr;
    QPushButton *CadButton = nullptr;
    QLabel *Explanation = nullptr;

signals:
    // The tick box was clicked (the item and its action already follow it).
    void Ticked();
    void CadSettingsClicked();

private:
    TActionSelectorItem &m_item;
    bool m_running = false;
};

// The step panel: the lines of a step list, top-aligned one below the other.
class TActionSelectorPanel : public QWidget {
    Q_OBJECT
public:
    explicit TActionSelectorPanel(QWidget *parent = nullptr);

    // One line per line of the step list (earlier lines go). The list must outlive the panel's
    // lines or the next Build.
    void Build(TActionSelector &steps);
    // Every line shows its item again.
    void Refresh();
    int Count() const { return static_cast<int>(m_lines.size()); }
    TActionSelectorLine *Line(int index) const;
    TActionSelectorLine *LineOf(const TActionSelectorItem &item) const;

    // Runs when the CAD line's settings button is pressed.
    std::function<void()> OnCadSettings;

private:
    QVBoxLayout *m_layout = nullptr;
    QList<TActionSelectorLine *> m_lines;
};
