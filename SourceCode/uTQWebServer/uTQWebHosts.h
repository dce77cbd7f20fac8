// The host names the built-in server answers for: the Host header of every request must name this
// computer as the browser was sent to it, so a foreign name that resolves here reads nothing.
#pragma once

#include <QByteArray>
#include <QList>

// The names and addresses a Host header may carry (lower case, IPv6 addresses in brackets).
struct TWebHostNames {
    QList<QByteArray> names;

    // localhost, 127.0.0.1 and [::1].
    static TWebHostNames Loopback();
    // The loopback names plus this computer's host name (short and qualified) and the addresses of
    // its interfaces: what a browser on the network may be pointed at.
    static TWebHostNames Computer();

    // True when the Host value is one of the names, with or without a port (digits only);
    // names compare without regard to letter case. "localhost." or "127.0.0.1.x" are other names.
    bool Accepts(const QByteArray &host) const;
};

// A request target in absolute form ("http://host:port/path?query", the scheme in any case):
// true with the authority and the rest of the target (the path and query, "/" when the target has
// no path); false for any other form, which leaves both empty.
bool SplitAbsoluteTarget(const QByteArray &target, QByteArray &authority, QByteArray &rest);
