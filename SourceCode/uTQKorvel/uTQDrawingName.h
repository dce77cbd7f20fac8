// The reading of a CAD drawing file name in the order of the drawing standard a delivery follows:
// drawing number first (the standard of 2017-03 on), life cycle first (the earlier standards).
#pragma once

#include <QString>

#include "uTQXml.h"

// The order of the parts of a drawing file name.
enum class TDrawingNameOrder {
    Undecided,      // the declaration does not settle it: the name's own shape decides
    LifeCycleFirst, // D0PL001Z.P21: life cycle, 整理番号, drawing type, drawing number, revision
    NumberFirst,    // 001S0GCZ.P21: drawing number, life cycle, 整理番号, drawing type, revision
};

// A drawing file name taken apart. The parts are read by position (in the order used), whatever
// the characters are (a short name gives short or empty parts); `Read` tells whether the name has
// the standard's shape in that order: eight characters (life cycle S, D, C or M; 整理番号 a capital or
// digit; drawing type two capitals; drawing number three digits; revision a capital or digit),
// one dot and an extension.
struct TDrawingName {
    bool Read = false;
    int BadAt = 0; // the first character (from 1) out of the shape; 0 when Read
    TDrawingNameOrder Order = TDrawingNameOrder::Undecided; // the order the parts were read in
    QString LifeCycle; // S 測量, D 設計, C 施工, M 維持管理
    QString Serial;    // 整理番号, one character
    QString Kind;      // drawing type code, two characters
    QString Number;    // drawing number, three characters
    QString Revision;  // revision, one character
    QString Extension; // after the last dot, as written ("" when there is none)
};

// The order that a drawing standard's declaration settles. `standard` is the 適用要領基準 text: a
// year and month in it ("土木201703-01") of 2017-03 or later means drawing number first, an earlier
// one life cycle first. Without one, `dtdVersion` of a DRAWING.XML (`drawingRoot` true) decides:
// "04" and later number first, "01" to "03" life cycle first. Anything else is Undecided.
TDrawingNameOrder DrawingNameOrderOf(const QString &standard, const QString &dtdVersion, bool drawingRoot);

// The order a drawing management document declares: its root's DTD_version (counted for the root
// drawingdata only) and its first 適用要領基準 element. `node` is any node of the document.
TDrawingNameOrder DrawingNameOrderOfDocument(const TDomNode &node);

// The file name read in `order`; Undecided reads a name whose first three characters are digits
// drawing number first, any other life cycle first.
TDrawingName ReadDrawingName(const QString &fileName, TDrawingNameOrder order);

// The extension of a drawing file name (after the last dot), which both orders put at the end.
QString DrawingNameExtension(const QString &fileName);
