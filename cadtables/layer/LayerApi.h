// Export macro of the layer library: it builds with hidden visibility and exports only the layer
// table class, the add dialog class and the four layer functions.
#pragma once

#define LAYER_API __attribute__((visibility("default")))
