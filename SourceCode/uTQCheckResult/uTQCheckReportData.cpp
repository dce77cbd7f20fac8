// The data of the printed check-result report.
#include "uTQCheckReportData.h"

#include "uTQDataCheckPresentation.h"
#include "uTQError.h"
#include "uTQModCommon.h"

namespace {

bool isHalfWidth(QChar c)
{
    // Tests one character by passing it to IsHankakuChar as a one-character string.
    return IsHankakuChar(QString(c));
}

TDomNodeList select(const TDomNode &root, const QString &xpath)
{
    // A null root gives an empty list, and so does an XPath that raises TQError, so a report with
    // no check list loaded has empty sources.
    if (root.IsNull())
        return {};
    try {
        return root.SelectNodes(xpath);
    } catch (const TQError &) {
        return {};
    }
}

} // namespace

QString ReportSoftVersion(const QString &productVersion)
{
    return productVersion.isEmpty() ? QString() : QStringLiteral("version") + productVersion;
}

QString RespaceReportText(const QString &value, bool errorNumber)
{
    // Values of 20 UTF-16 units or fewer are returned unchanged. Only longer values are re-spaced.
    if (value.size() <= 20)
        return value;
    QString out;
    // The walk runs from the last character to the first and prepends each piece, so half-width
    // pairs are counted from the end of each run. For a value without errorNumber, the run "ABCDE"
    // becomes "A BCDE" (E pairs with D, C with B, and A is left alone), while "ABCD" stays "ABCD".
    qsizetype i = value.size() - 1;
    while (i >= 0) {
        const QChar c = value.at(i);
        // Characters that are not half-width are copied without a space.
        if (!isHalfWidth(c)) {
            out.prepend(c);
            --i;
        } else if (errorNumber) {
            out.prepend(QLatin1Char(' '));
            out.prepend(c);
            --i;
        } else if (i > 0 && isHalfWidth(value.at(i - 1))) {
            out.prepend(c);
            out.prepend(value.at(i - 1));
            i -= 2;
        } else {
            out.prepend(QLatin1Char(' '));
            out.prepend(c);
            --i;
        }
    }
    return out;
}

TCheckReportData BuildCheckReportData(const IDataCheckPresentation &presentation, const QString &productName,
                                      const QString &productVersion)
{
    TCheckReportData data;
    data.Params.SoftName = productName;
    data.Params.SoftVersion = ReportSoftVersion(productVersion);
    data.Params.WorkNameTitle = presentation.GetWorkNameTitle();
    data.Params.WorkCodeTitle = presentation.GetWorkCodeTitle();

    const TDomNode root = presentation.GetCheckListRoot();
    // There is one row per manage element. The work name and work code from the presentation
    // repeat on every row, and errcount is the number of child nodes of the manage element.
    for (const TDomNode &m : select(root, QStringLiteral("//manage")).Nodes())
        data.Manage.append({presentation.GetWorkName(), presentation.GetWorkCode(), NodeAttribute(m, "f"),
                            NodeAttribute(m, "m"), NodeAttribute(m, "file"), NodeAttribute(m, "y"),
                            m.ChildNodes().Length()});

    // The first column joins the error's "mg" attribute with the "file" attribute of its parent:
    // mg "A" and file "b.xml" give "A (b.xml)". The six other values are re-spaced, and only the
    // error number uses the per-character rule.
    for (const TDomNode &e : select(root, QStringLiteral("//e")).Nodes())
        data.Errors.append({NodeAttribute(e, "mg") + QStringLiteral(" (") + NodeAttribute(e.ParentNode(), "file") +
                                QLatin1Char(')'),
                            RespaceReportText(NodeAttribute(e, "eid"), true),
                            RespaceReportText(NodeAttribute(e, "name"), false),
                            RespaceReportText(NodeAttribute(e, "value"), false),
                            RespaceReportText(NodeAttribute(e, "msg"), false),
                            RespaceReportText(NodeAttribute(e, "trg"), false),
                            RespaceReportText(NodeAttribute(e, "rep"), false)});
    // When no error rows were found, one row holds the NoErrors text, with single spaces in the
    // other six columns, so the error source is never empty.
    if (data.Errors.isEmpty()) {
        const QString blank = QStringLiteral(" ");
        data.Errors.append({CheckReportText::NoErrors, blank, blank, blank, blank, blank, blank});
    }

    // CAD rows exist only when the presentation has a CAD checker. Null file entries are skipped,
    // and the file name uses CadFileNameText with its default suffix.
    if (const ICadCheckerPtr checker = presentation.GetCadChecker())
        for (const auto &entry : checker->GetCadFiles())
            if (const TCadFilePtr &f = entry.second)
                data.Cad.append({f->ManageName, f->ECntPaper, f->ECntInfos, f->ECntPens, f->ECntStrings,
                                 f->ECntLayers, CadFileNameText(*f)});
    return data;
}
