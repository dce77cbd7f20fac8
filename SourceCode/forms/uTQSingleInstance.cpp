#include "uTQSingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One request line: "RAISE " + the title in UTF-8; one answer line: "RAISED" or "NOWINDOW".
constexpr int kMaxRequest = 4096;

// A folder only this user can enter: a real folder (no link), owned by the user, no access for
// group or others.
bool isPrivateFolder(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The folder when it is private, after making it with mode 0700 when it is missing. A real
// folder of this user that is open to others is closed first; a link or someone else's folder
// is refused.
QString privateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), 0700);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
    return isPrivateFolder(path) ? path : QString();
}

} // namespace

QString SingleInstanceFolder()
{
    // Derived from the user alone: $XDG_RUNTIME_DIR is set by some sessions and not by others
    // (a start from cron, su or a plain console), and both starts must meet at one lock.
    const QString uid = QString::number(::getuid());
    if (QString folder = privateFolder(QStringLiteral("/tmp/korvel-") + uid); !folder.isEmpty())
        return folder;
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return privateFolder(QDir(home).filePath(QStringLiteral("korvel-run")));
    return {};
}

TSingleInstance::TSingleInstance(const QString &mutexName, const QString &folder, const QString &installation,
                                 QObject *parent)
    : QObject(parent)
{
    // The key of the installation: its program folder as the file system resolves it.
    const QString canonical = QFileInfo(installation).canonicalFilePath();
    const QByteArray key = QCryptographicHash::hash((canonical.isEmpty() ? installation : canonical).toUtf8(),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    const QString name = mutexName + QStringLiteral("-") + QString::number(::getuid()) + QStringLiteral("-") +
                         QString::fromLatin1(key);
    const QString base = folder.isEmpty() ? SingleInstanceFolder() : folder;
    if (!base.isEmpty()) {
        m_lockPath = QDir(base).filePath(name + QStringLiteral(".lock"));
        m_serverName = QDir(base).filePath(name + QStringLiteral(".socket"));
    }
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
    if (m_lockPath.isEmpty()) {
        // No private folder to hold the lock: run unguarded rather than not at all.
        qWarning("KORVEL: no private folder for the single-instance lock; another start is not detected.");
        return true;
    }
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
