/*
 * Implements TQError: each constructor passes the message to std::runtime_error as UTF-8 bytes and
 * keeps the focus handle, and CreateWithSource appends the source in brackets on a new line.
 */
#include "uTQError.h"

TQError::TQError(const QString &message, qintptr focusHandle)
    : std::runtime_error(message.toStdString()), m_focusHandle(focusHandle) {}

TQError::TQError(const std::string &utf8Message, qintptr focusHandle)
    : std::runtime_error(utf8Message), m_focusHandle(focusHandle) {}

TQError::TQError(const char *utf8Message, qintptr focusHandle)
    : std::runtime_error(utf8Message), m_focusHandle(focusHandle) {}

TQError TQError::CreateWithSource(const QString &message, const QString &source)
{
    return TQError(message + QStringLiteral("\r\n[") + source + QStringLiteral("]"));
}
