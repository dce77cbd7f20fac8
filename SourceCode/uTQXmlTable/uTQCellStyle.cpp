#include "uTQCellStyle.h"

#include <QDate>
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

namespace {

// Full-width digits, separators and blanks as their ASCII forms (input methods often give these).
QString asciiForms(const QString &text)
{
    QString out = text;
    for (QChar &ch : out) {
        const char16_t c = ch.unicode();
        if (c >= 0xFF10 && c <= 0xFF19)
            ch = QChar(u'0' + (c - 0xFF10));
        else if (c == 0xFF0F)
            ch = u'/';
        else if (c == 0xFF0D || c == 0x2212)
            ch = u'-';
        else if (c == 0xFF0E)
            ch = u'.';
        else if (c == 0xFF1A)
            ch = u':';
        else if (c == 0x3000)
            ch = u' ';
    }
    return out;
}

} // namespace

std::optional<QString> NormalizeCellDate(const QString &typed, TXmlCellKind kind)
{
    const QString text = asciiForms(typed).trimmed();
    if (text.isEmpty())
        return QString();
    // Parts with one separator throughout, or the digits alone; then an optional time.
    static const QRegularExpression parted(QStringLiteral(
        "^([0-9]{4})([/.-])([0-9]{1,2})(?:\\2([0-9]{1,2}))?(?:[ T]+([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?)?$"));
    static const QRegularExpression digits(QStringLiteral(
        "^([0-9]{4})([0-9]{2})([0-9]{2})?(?:[ T]+([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?)?$"));
    int year = 0, month = 0, day = 0;
    bool hasDay = false;
    QStringList time;
    if (const QRegularExpressionMatch m = parted.match(text); m.hasMatch()) {
        year = m.captured(1).toInt();
        month = m.captured(3).toInt();
        hasDay = m.hasCaptured(4) && !m.captured(4).isEmpty();
        day = hasDay ? m.captured(4).toInt() : 1;
        time = {m.captured(5), m.captured(6), m.captured(7)};
    } else if (const QRegularExpressionMatch d = digits.match(text); d.hasMatch()) {
        year = d.captured(1).toInt();
        month = d.captured(2).toInt();
        hasDay = d.hasCaptured(3) && !d.captured(3).isEmpty();
        day = hasDay ? d.captured(3).toInt() : 1;
        time = {d.captured(4), d.captured(5), d.captured(6)};
    } else {
        return std::nullopt;
    }
    if (!time.at(0).isEmpty()
        && (time.at(0).toInt() > 23 || time.at(1).toInt() > 59 || (!time.at(2).isEmpty() && time.at(2).toInt() > 59)))
        return std::nullopt;
    if (year < 1 || !QDate(year, month, day).isValid())
        return std::nullopt;
    // The year keeps its four digits ("yyyy"), so that the cell's own format reads it back.
    const QString yyyy = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    if (kind == TXmlCellKind::YearMonth)
        return QStringLiteral("%1/%2").arg(yyyy).arg(month);
    if (!hasDay)
        return std::nullopt; // a date cell needs its day
    return QStringLiteral("%1/%2/%3").arg(yyyy).arg(month).arg(day);
}
