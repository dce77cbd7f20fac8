#include "FormPnl.h"

#include <QApplication>

TFormPanel::TFormPanel(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

TFormPanel::~TFormPanel()
{
    DockForm(nullptr);
}

void TFormPanel::DockForm(QWidget *form)
{
    if (QWidget *old = m_docked.data(); old && old != form) {
        old->hide();
        old->setParent(m_saved.parent.data(), m_saved.flags);
        old->setGeometry(m_saved.geometry);
    }
    m_docked = form;
    if (!form) {
        m_formCaption.clear();
        return;
    }
    if (form->parentWidget() != this) {
        m_saved = {form->parentWidget(), form->windowFlags(), form->geometry()};
        form->setParent(this, Qt::Widget);
    }
    FitDockedForm();
    form->show();
}

void TFormPanel::SetFormCaption(const QString &caption)
{
    m_formCaption = caption;
    QWidget *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != window() && w->windowTitle() == caption)
            found = w;
    if (found)
        DockForm(found);
    m_formCaption = caption;
}

void TFormPanel::SetFormName(const QString &name)
{
    m_formName = name;
    if (!name.isEmpty())
        m_formCaption.clear();
    QWidget *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != window() && w->objectName() == name)
            found = w;
    if (found)
        DockForm(found);
}

void TFormPanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    FitDockedForm();
}

void TFormPanel::FitDockedForm()
{
    if (QWidget *form = m_docked.data())
        form->setGeometry(contentsRect());
}
