// Broadcasting an event to every open form, the way the program's forms tell each other about
// long operations.
#pragma once

#include <QEvent>

// Sends an event of that type synchronously to every top-level widget; failures are ignored.
void BroadcastToForms(QEvent::Type type);
