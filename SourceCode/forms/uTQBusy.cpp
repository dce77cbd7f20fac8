#include "uTQBusy.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

void BroadcastToForms(QEvent::Type type)
{
    try {
        QList<QPointer<QWidget>> forms;
        for (QWidget *w : QApplication::topLevelWidgets())
            forms.append(w);
        for (const QPointer<QWidget> &form : forms) {
            if (!form)
                continue;
            try {
                QEvent event(type);
                QApplication::sendEvent(form.data(), &event);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

void BroadcastBusyOn()
{
    BroadcastToForms(KBusyOnEvent);
}

void BroadcastBusyOff()
{
    BroadcastToForms(KBusyOffEvent);
}
