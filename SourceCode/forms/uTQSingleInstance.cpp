#include "uTQSingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <unistd.h>

namespace {

// One request line: "RAISE " + the title in UTF-8; one answer line: "RAISED" or "NOWINDOW".
constexpr int kMaxRequest = 4096;

} // namespace

TSingleInstance::TSingleInstance(const QString &mutexName, const QString &folder, QObject *parent)
    : QObject(parent)
{
    const QString name = mutexName + QStringLiteral("-") + QString::number(::getuid());
    const QString base = folder.isEmpty() ? QDir::tempPath() : folder;
    m_lockPath = QDir(base).filePath(name + QStringLiteral(".lock"));
    m_serverName = QDir(base).filePath(name + QStringLiteral(".socket"));
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &TSingleInstance::OnNewConnection);
}

TSingleInstance::~TSingleInstance()
{
    m_server.close();
    if (m_lock)
        m_lock->unlock();
}

bool TSingleInstance::Acquire()
{
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // A lock is stale only when its process is gone, however long the first instance has run.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return false;
    }
    // The socket of an instance that died is left behind; the lock tells us it is ours now.
    QLocalServer::removeServer(m_serverName);
    m_server.listen(m_serverName);
    return true;
}

bool TSingleInstance::AskFirstToRaise(const QString &title, int timeoutMs)
{
    // The first instance may still be starting: try to reach it for a while.
    const int step = 100;
    for (int waited = 0; waited <= timeoutMs; waited += step) {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(step)) {
            socket.write("RAISE " + title.toUtf8() + "\n");
            while (socket.bytesToWrite() > 0)
                if (!socket.waitForBytesWritten(timeoutMs))
                    return false;
            QByteArray answer = socket.readAll();
            while (!answer.contains('\n')) {
                const bool more = socket.waitForReadyRead(timeoutMs);
                answer += socket.readAll();
                if (!more)
                    break;
            }
            return answer.startsWith("RAISED");
        }
        QThread::msleep(step);
    }
    return false;
}

void TSingleInstance::OnNewConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest).trimmed();
            bool raised = false;
            if (line.startsWith("RAISE ") && m_raise)
                raised = m_raise(QString::fromUtf8(line.mid(6)));
            socket->write(raised ? "RAISED\n" : "NOWINDOW\n");
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}
