/*
 * Each function broadcasts one busy event to the forms through BroadcastToForms.
 */
#include "uTQBusy.h"

void BroadcastBusyOn()
{
    BroadcastToForms(KBusyOnEvent);
}

void BroadcastBusyOff()
{
    BroadcastToForms(KBusyOffEvent);
}
