#include "uTQCellStyle.h"

#include <QRegularExpression>

void TQCellStyle::SetJoinFlags(const QString &flags)
{
    joinFlags = flags.size() == 4 ? flags : QStringLiteral("0000");
}

TXmlCellKind TQCellStyle::Kind() const
{
    switch (inputKind) {
    case 1: return TXmlCellKind::Memo;
    case 2: return TXmlCellKind::List;
    case 3: return TXmlCellKind::Date;
    case 4: return TXmlCellKind::YearMonth;
    default: return TXmlCellKind::Edit;
    }
}

TImeMode TQCellStyle::Ime() const
{
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,2}$"));
    if (re.match(imeMode).hasMatch()) {
        const int n = imeMode.toInt();
        if (n >= 1 && n <= 12)
            return static_cast<TImeMode>(n);
    }
    return TImeMode::Hira;
}

QString CellColourToRgb(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!re.match(text).hasMatch())
        return QString();
    return u'#' + text.toLower();
}

QString CellColourToPlatform(const QString &text)
{
    if (CellColourToRgb(text).isEmpty())
        return QString();
    return QStringLiteral("$00") + text.mid(4, 2) + text.mid(2, 2) + text.mid(0, 2);
}
