// The program's own exception for failures that carry a message meant for the user.
// Messages are UTF-8; the focus handle names the control the catcher should focus (0: none).
#pragma once

#include <QString>
#include <stdexcept>
#include <string>

// A failure meant for the user, with an optional focus handle.
class TQError : public std::runtime_error {
public:
    explicit TQError(const QString &message, qintptr focusHandle = 0);
    explicit TQError(const std::string &utf8Message, qintptr focusHandle = 0);
    explicit TQError(const char *utf8Message, qintptr focusHandle = 0);

    // The message, CR LF, "[", the source, "]"; focus handle 0.
    static TQError CreateWithSource(const QString &message, const QString &source);

    QString Message() const { return QString::fromUtf8(what()); }
    qintptr FocusHandle() const { return m_focusHandle; }

private:
    qintptr m_focusHandle = 0;
};
