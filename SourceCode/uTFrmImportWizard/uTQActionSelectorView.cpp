// The step panel of the import wizard.
#include "uTQActionSelectorView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

void TActionTickBox::nextCheckState()
{
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

TActionSelectorLine::TActionSelectorLine(TActionSelectorItem &item, QWidget *parent) : QWidget(parent), m_item(item)
{
    setObjectName(QStringLiteral("TActionSelectorItem%1").arg(item.Number()));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->setSpacing(0);

    TopPanel = new QWidget(this);
    TopPanel->setFixedHeight(25);
    auto *top = new QHBoxLayout(TopPanel);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    NumberLabel = new QLabel(TopPanel);
    NumberLabel->setFixedWidth(25);
    TickBox = new TActionTickBox(TopPanel);
    TickBox->setMinimumHeight(25);
    top->addWidget(NumberLabel);
    top->addWidget(TickBox, 1);
    layout->addWidget(TopPanel);

    auto *below = new QHBoxLayout();
    below->setContentsMargins(40, 0, 20, 0);
    below->setSpacing(10);
    CadButton = new QPushButton(QString::fromUtf8("CADデータチェックの設定"), this);
    CadButton->setFixedSize(200, 25);
    CadButton->setAutoDefault(false);
    CadButton->setVisible(false);
    Explanation = new QLabel(this);
    Explanation->setWordWrap(true);
    Explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    below->addWidget(CadButton, 0, Qt::AlignTop);
    below->addWidget(Explanation, 1);
    layout->addLayout(below);

    connect(TickBox, &QCheckBox::clicked, this, [this](bool checked) {
        m_item.Click(checked);
        Refresh();
        emit Ticked();
    });
    connect(CadButton, &QPushButton::clicked, this, &TActionSelectorLine::CadSettingsClicked);
    Refresh();
}

void TActionSelectorLine::Refresh()
{
    NumberLabel->setText(m_item.NumberText());
    TickBox->setText(m_item.Caption());
    switch (m_item.Tick()) {
    case TActionSelectorItem::TTick::Checked: TickBox->setCheckState(Qt::Checked); break;
    case TActionSelectorItem::TTick::Grayed: TickBox->setCheckState(Qt::PartiallyChecked); break;
    case TActionSelectorItem::TTick::Unchecked: TickBox->setCheckState(Qt::Unchecked); break;
    }
    // The tick box lies on the top panel; the CAD button belongs to the controls only.
    TopPanel->setEnabled(m_item.TopEnabled());
    TickBox->setEnabled(m_item.ControlsEnabled());
    CadButton->setVisible(m_item.IsCadLine && m_item.ExplanationVisible());
    CadButton->setEnabled(m_item.ControlsEnabled());
    Explanation->setVisible(m_item.ExplanationVisible());
    // CR LF of the hint: a label breaks at LF.
    Explanation->setText(m_item.Explanation().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TActionSelectorLine::SetRunning(bool running)
{
    m_running = running;
    QFont font = TickBox->font();
    font.setBold(running);
    TickBox->setFont(font);
    QPalette palette = TickBox->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(role, running ? QColor(Qt::red) : this->palette().color(role));
    TickBox->setPalette(palette);
}

TActionSelectorPanel::TActionSelectorPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TActionSelector"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(4, 4, 4, 4);
    m_layout->setSpacing(2);
    m_layout->addStretch(1);
}

void TActionSelectorPanel::Build(TActionSelector &steps)
{
    for (TActionSelectorLine *line : m_lines)
        delete line;
    m_lines.clear();
    for (int i = 0; i < steps.Count(); ++i) {
        auto *line = new TActionSelectorLine(*steps.Line(i), this);
        connect(line, &TActionSelectorLine::CadSettingsClicked, this, [this] {
            if (OnCadSettings)
                OnCadSettings();
        });
        // Above the closing stretch, below the earlier lines.
        m_layout->insertWidget(m_layout->count() - 1, line);
        m_lines.append(line);
    }
}

void TActionSelectorPanel::Refresh()
{
    for (TActionSelectorLine *line : m_lines)
        line->Refresh();
}

TActionSelectorLine *TActionSelectorPanel::Line(int index) const
{
    return index >= 0 && index < m_lines.size() ? m_lines[index] : nullptr;
}

TActionSelectorLine *TActionSelectorPanel::LineOf(const TActionSelectorItem &item) const
{
    for (TActionSelectorLine *line : m_lines)
        if (&line->Item() == &item)
            return line;
    return nullptr;
}
