#include "uTQFormBroadcast.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

void BroadcastToForms(QEvent::Type type)
{
    try {
        // A form closed by an earlier receiver is skipped.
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
