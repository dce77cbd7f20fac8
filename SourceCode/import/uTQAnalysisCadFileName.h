// The reading of a CAD drawing file name after the drawing standard's naming rule (life cycle,
// number, drawing kind, drawing number, revision) with the drawing kinds of the site's work types.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "uTQXml.h"

// Analyses drawing file names such as D0PL001Z.P21 or 001D0PLZ.P21 into named values.
class TAnalysisCadFileName {
public:
    TAnalysisCadFileName();

    // Loads the CAD work-type file (the site's DRAWFINF.XML). False when it cannot be loaded.
    bool LoadDrawInfo(const QString &path);
    // Resets the values to their defaults, then reads the name: character 1 the life-cycle code
    // (S 測量, D 設計, C 施工, M 維持管理), 2 the number, 3-4 the drawing kind code (its name and
    // comment from the enabled lf of that code), 5-7 the drawing number, 8 the revision; a name
    // that opens with three digits (2017 drawing standard, 001D0PLZ.P21) holds the drawing number
    // in 1-3 and the life cycle, number and kind code in 4, 5 and 6-7. False for a name shorter
    // than 12 characters (defaults remain) or on failure.
    bool AnalyzeName(const QString &fileName);
    // The value of the first result of that name (ignoring case); "" when there is none.
    QString GetValue(const QString &name) const;
    // Back to the defaults ("?" for codes and names, "0" for numbers).
    void Reset();

private:
    void set(const char *name, const QString &value);

    QList<QPair<QString, QString>> m_values;
    TCustomXmlDocument m_drawInfo;
};
