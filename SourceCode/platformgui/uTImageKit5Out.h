// uTImageKit5Out: the imaging kit's Qt side: draws kit images onto a painter and turns them into
// QImage and back, for thumbnails and pictures the program makes itself.
#pragma once

#include "uTImageKit5.h"
#include "uTImageKit5Image.h"

#include <QImage>

class QPainter;

// Draws the image stretched into the rectangle (right and bottom exclusive). Mode -1 scales
// smoothly, any other value fast. Nothing happens for a null painter, image or rectangle, an empty
// rectangle, or while the kit is not loaded.
void IK5ImageOut(QPainter *dc, IK5Handle image, const IK5Rect *rect, int mode = -1);

// A new kit image holding a copy of `image`: black-and-white mono stays bilevel, grey and indexed
// images keep their format, everything else becomes RGB. 0 on failure. Free with IK5FreeMemory.
IK5Handle IK5FromQImage(const QImage &image);
