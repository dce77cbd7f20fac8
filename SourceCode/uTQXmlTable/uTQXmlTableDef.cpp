#include "uTQXmlTableDef.h"

#include <QRegularExpression>

int StrictInt(const QString &text, int fallback)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
    if (!re.match(text).hasMatch())
        return fallback;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : fallback;
}

TXmlTableDef TableDefinitionFromRecord(const TXtrRecord &top)
{
    TXmlTableDef def;
    def.contentsXPath = top.Field(QStringLiteral("contentsxpath"));
    const TXtrRecord d = top.First(QStringLiteral("def"), &def.hasDef);
    def.defChkXPath = d.Field(QStringLiteral("chkxpath"));
    def.defAddXPath = d.Field(QStringLiteral("addxpath"));
    def.defItem = d.Field(QStringLiteral("item"));
    const TXtrRecord a = top.First(QStringLiteral("add"), &def.hasAdd);
    def.addXPath = a.Field(QStringLiteral("addxpath"));
    def.addItem = a.Field(QStringLiteral("item"));
    def.addCaption = a.Field(QStringLiteral("caption"));
    for (const TXtrRecord &r : top.Records(QStringLiteral("row"))) {
        TXmlTableRow row;
        row.hi = StrictInt(r.Field(QStringLiteral("hi")));
        row.rows = r.Field(QStringLiteral("rows"));
        for (const TXtrRecord &c : r.Records(QStringLiteral("col"))) {
            TXmlTableCol col;
            col.mg = c.Field(QStringLiteral("mg"));
            col.fix = c.Field(QStringLiteral("fix")) == QStringLiteral("1");
            col.ali = StrictInt(c.Field(QStringLiteral("ali")));
            col.aliv = StrictInt(c.Field(QStringLiteral("aliv")));
            col.wrp = StrictInt(c.Field(QStringLiteral("wrp")));
            col.tab = StrictInt(c.Field(QStringLiteral("tab")));
            col.com = StrictInt(c.Field(QStringLiteral("com")));
            col.xpath = c.Field(QStringLiteral("xpath"));
            col.ne = c.Field(QStringLiteral("ne"));
            col.clr = c.Field(QStringLiteral("clr"));
            col.clrf = c.Field(QStringLiteral("clrf"));
            col.cmm = c.Field(QStringLiteral("cmm"));
            col.wi = StrictInt(c.Field(QStringLiteral("wi")));
            col.ime = c.Field(QStringLiteral("ime"));
            for (const TXtrRecord &v : c.Records(QStringLiteral("lst")))
                col.lst.append(v.Field(QStringLiteral("v")));
            row.cols.append(col);
        }
        def.rows.append(row);
    }
    return def;
}

TXmlTableDef ReadTableDefinition(const QString &definitionFile, const TXtrMapping &mapping)
{
    return TableDefinitionFromRecord(mapping.Transform(definitionFile));
}
