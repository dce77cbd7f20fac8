// The style of one grid cell of the table editor: binding, joining, label look, alignment, tab
// number, input kind, input-method mode, choices, colours and comment; plus the colour reader.
#pragma once

#include "uTQXml.h"

#include <QString>
#include <QStringList>
#include <optional>

// Input kinds of an input cell.
enum class TXmlCellKind { Edit = 0, Memo = 1, List = 2, Date = 3, YearMonth = 4 };

// Input-method modes (the cell's "ime" value 1 to 12; anything else hiragana).
enum class TImeMode {
    Disable = 1, Close, Open, DontCare, Alpha, AlphaFull, Hira, KataHalf, Kata, Chinese, HanguelHalf, Hanguel
};

// One grid cell of a built table.
class TQCellStyle {
public:
    TDomNode valueNode;        // node bound by the cell's path, or empty
    TDomNode repeatedElement;  // element of the repeated row this cell belongs to, or empty
    QString joinFlags = QStringLiteral("0000");
    bool label = false;
    int hAlign = 0;            // 1 centre, 2 right, 3 (wrapping) block of the first line, centred
    int vAlign = 0;            // 1 centre, 2 bottom
    int wrap = 0;              // 1: word wrap
    int tabNumber = 0;         // 0 or less: not an input cell
    int inputKind = 0;         // see TXmlCellKind
    QString imeMode;           // "1" to "12"
    QStringList choices;
    QString background;        // "#rrggbb" or empty
    QString textColour;        // "#rrggbb" or empty
    QString comment;
    QString text;              // the text the cell shows

    // Stores the flags; a value that is not four characters gives "0000".
    void SetJoinFlags(const QString &flags);
    bool JoinsUp() const { return joinFlags.at(0) == u'1'; }
    bool JoinsDown() const { return joinFlags.at(1) == u'1'; }
    bool JoinsLeft() const { return joinFlags.at(2) == u'1'; }
    bool JoinsRight() const { return joinFlags.at(3) == u'1'; }
    bool IsInput() const { return !label && tabNumber > 0; }
    TXmlCellKind Kind() const;
    TImeMode Ime() const;
};

// A colour text of six hex digits (red, green, blue) as "#rrggbb"; empty when not valid.
QString CellColourToRgb(const QString &text);
// The platform colour value of a colour text: "$00" and the blue, green and red digit pairs.
QString CellColourToPlatform(const QString &text);

// A date typed into a date cell, in the form the cell stores it: "yyyy/M/d", or "yyyy/M" for a
// year-and-month cell. Taken: the parts as the cell shows them, with or without leading zeros and
// with "/", "-" or "." between them ("2004/7/1", "2004/07/01", "2004-7-1"), the digits alone
// ("20040701", "200407"), full-width digits and separators alike, and a time after the date
// (dropped); a year-and-month cell also takes a whole date. Empty text stays empty (no date).
// nullopt for text that names no real date ("2004/2/30", "2004/13/1", "7/1"): it is never read
// as another date.
std::optional<QString> NormalizeCellDate(const QString &typed, TXmlCellKind kind);
