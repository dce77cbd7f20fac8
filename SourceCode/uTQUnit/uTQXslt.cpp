// The XSLT service of the XML layer (implementation follows).
#include "uTQXslt.h"
