// The busy indication: long operations broadcast "busy on" and "busy off" to every top-level
// form; the main window answers with the wait cursor and disabled page tabs.
#pragma once

#include <QEvent>

#include "uTQFormBroadcast.h"

// The two broadcast events (user event numbers 201 and 202).
constexpr QEvent::Type KBusyOnEvent = static_cast<QEvent::Type>(QEvent::User + 201);
constexpr QEvent::Type KBusyOffEvent = static_cast<QEvent::Type>(QEvent::User + 202);

void BroadcastBusyOn();
void BroadcastBusyOff();

// Busy on for the lifetime of the object; busy off however the scope is left.
class TBusyScope {
public:
    TBusyScope() { BroadcastBusyOn(); }
    ~TBusyScope() { BroadcastBusyOff(); }
    TBusyScope(const TBusyScope &) = delete;
    TBusyScope &operator=(const TBusyScope &) = delete;
};
