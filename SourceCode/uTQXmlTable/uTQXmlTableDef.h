// A table definition of the table editor as typed values: the rows and cells of one tab, their
// bindings to the management document, and the default and repeatable elements.
#pragma once

#include "uTQXtrMapping.h"

#include <QList>
#include <QString>
#include <QStringList>

// One cell ("col" record).
struct TXmlTableCol {
    QString mg;        // join flags, four characters
    bool fix = false;  // label cell
    int ali = 0;       // horizontal alignment
    int aliv = 0;      // vertical alignment
    int wrp = 0;       // 1: wrapping
    int tab = 0;       // tab number; 0 or less: not an input cell
    int com = 0;       // input kind
    QString xpath;     // bound node, relative to the base node
    QString ne;        // text when nothing is bound ("\n" for a line break)
    QString clr;       // background RRGGBB
    QString clrf;      // text colour RRGGBB
    QString cmm;       // comment for the status bar
    int wi = 0;        // column width in pixels; 0 or less: default
    QString ime;       // input-method mode "1" to "12"
    QStringList lst;   // choices of a list cell
};

// One definition row ("row" record).
struct TXmlTableRow {
    int hi = 0;        // height in pixels; 0 or less: default
    QString rows;      // XPath of repeated elements; empty: shown once
    QList<TXmlTableCol> cols;
};

// One table definition.
struct TXmlTableDef {
    QString contentsXPath;
    bool hasDef = false;
    QString defChkXPath, defAddXPath, defItem;
    bool hasAdd = false;
    QString addXPath, addItem, addCaption;
    QList<TXmlTableRow> rows;
};

// The typed definition of a mapped dataset (numbers are strict decimals, else 0).
TXmlTableDef TableDefinitionFromRecord(const TXtrRecord &top);
// Reads a definition file through the mapping. Raises TQError like TXtrMapping::Transform.
TXmlTableDef ReadTableDefinition(const QString &definitionFile, const TXtrMapping &mapping);
// Strict decimal integer (optional sign, no blanks); `fallback` otherwise.
int StrictInt(const QString &text, int fallback = 0);
