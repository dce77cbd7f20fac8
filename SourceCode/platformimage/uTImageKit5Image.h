// uTImageKit5Image: kit images as QImage, for the core units that read pictures without widgets
// and for the kit's painter side.
#pragma once

#include "uTImageKit5.h"

#include <QImage>

// A QImage holding a copy of the image (Mono, Grayscale8, Indexed8 or RGB888); a null QImage on
// failure (no image, an empty one, or an unknown pixel format).
QImage IK5ToQImage(IK5Handle image);
