// Where the program's exceptions were thrown: every throw records its site, so the log entry of
// an unhandled exception can name the address (relative to the module's load address).
#pragma once

#include <QtGlobal>

// The throw site of the exception object (as caught by reference), relative to the load address
// of the module that threw it; the most recent throw of this thread when the object is unknown;
// 0 when nothing was recorded.
quint32 ThrowSiteOffset(const void *exceptionObject);
