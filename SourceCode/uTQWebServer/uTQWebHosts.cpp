// The host names the built-in server answers for.
#include "uTQWebHosts.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

namespace {

void addName(QList<QByteArray> &names, const QByteArray &name)
{
    const QByteArray lower = name.trimmed().toLower();
    if (!lower.isEmpty() && !names.contains(lower))
        names.append(lower);
}

} // namespace

TWebHostNames TWebHostNames::Loopback()
{
    TWebHostNames h;
    h.names = {"localhost", "127.0.0.1", "[::1]"};
    return h;
}

TWebHostNames TWebHostNames::Computer()
{
    TWebHostNames h = Loopback();
    const QString host = QHostInfo::localHostName();
    addName(h.names, host.toUtf8());
    const QString domain = QHostInfo::localDomainName();
    if (!host.isEmpty() && !domain.isEmpty())
        addName(h.names, (host + QLatin1Char('.') + domain).toUtf8());
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            addName(h.names, a.toString().toLatin1());
        } else if (a.protocol() == QAbstractSocket::IPv6Protocol) {
            QHostAddress plain(a);
            plain.setScopeId(QString());
            addName(h.names, '[' + plain.toString().toLatin1() + ']');
        }
    }
    return h;
}

bool TWebHostNames::Accepts(const QByteArray &host) const
{
    QByteArray name = host;
    // A port after the name (after the closing bracket of an IPv6 address): digits only.
    const qsizetype bracket = name.lastIndexOf(']');
    const qsizetype colon = name.lastIndexOf(':');
    if (colon >= 0 && colon > bracket && (name.startsWith('[') || name.indexOf(':') == colon)) {
        const QByteArray port = name.mid(colon + 1);
        if (port.size() > 5)
            return false;
        for (const char c : port)
            if (c < '0' || c > '9')
                return false;
        name.truncate(colon);
    }
    if (name.isEmpty())
        return false;
    const QByteArray lower = name.toLower();
    for (const QByteArray &n : names)
        if (n == lower)
            return true;
    return false;
}

bool SplitAbsoluteTarget(const QByteArray &target, QByteArray &authority, QByteArray &rest)
{
    authority.clear();
    rest.clear();
    qsizetype start = -1;
    if (target.size() >= 7 && target.left(7).compare("http://", Qt::CaseInsensitive) == 0)
        start = 7;
    else if (target.size() >= 8 && target.left(8).compare("https://", Qt::CaseInsensitive) == 0)
        start = 8;
    if (start < 0)
        return false;
    qsizetype end = start;
    while (end < target.size() && target[end] != '/' && target[end] != '?' && target[end] != '#')
        ++end;
    authority = target.mid(start, end - start);
    rest = target.mid(end);
    if (!rest.startsWith('/'))
        rest.prepend('/');
    return true;
}
