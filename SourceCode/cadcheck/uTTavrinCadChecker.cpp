// The CAD checker bridge: conversions of the standard and state texts.
#include "uTTavrinCadChecker.h"

namespace {

struct TStandardName {
    quint8 number;
    const char *text;
    const char *checkerSwitch;
};

const TStandardName kStandards[] = {
    {1, "MlitCad16", "T1"},
    {2, "MlitCad15", "T3"},
    {3, "AgriCad16", "T2"},
};

const char *const kStates[] = {"", "対象外", "未チェック", "チェック済み"};

} // namespace

quint8 StandardFromText(const QString &text)
{
    for (const TStandardName &s : kStandards)
        if (text == QLatin1String(s.text))
            return s.number;
    return 0;
}

QString StandardToText(quint8 standard)
{
    for (const TStandardName &s : kStandards)
        if (s.number == standard)
            return QString::fromLatin1(s.text);
    return {};
}

QString StandardToSwitch(quint8 standard)
{
    for (const TStandardName &s : kStandards)
        if (s.number == standard)
            return QString::fromLatin1(s.checkerSwitch);
    return {};
}

quint8 StateFromText(const QString &text)
{
    for (quint8 i = 1; i < 4; ++i)
        if (text.compare(QString::fromUtf8(kStates[i]), Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

QString StateToText(quint8 state)
{
    return state < 4 ? QString::fromUtf8(kStates[state]) : QString();
}
