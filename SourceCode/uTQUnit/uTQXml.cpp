// The XML document layer (implementation follows).
#include "uTQXml.h"
