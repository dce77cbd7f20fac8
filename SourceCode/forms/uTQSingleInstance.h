// The single-instance rule: the first start holds a lock file named after the mutex in the
// user's own folder under /tmp and listens on a local socket of the same name; a later start
// asks it to raise its main window and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <functional>
#include <memory>

// The folder of the lock and the socket, the same for every start of one user whatever
// $XDG_RUNTIME_DIR or $TMPDIR say: "/tmp/korvel-<uid>" (made with mode 0700; refused when it
// is a link or someone else's), otherwise "korvel-run" in the user's home, made the same way.
// Empty when none is usable.
QString SingleInstanceFolder();

// One instance guard per process; the lock is held until the object goes.
class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // `mutexName` e.g. "QOTRAPPKORVEL"; `folder` holds the lock file and the socket (empty:
    // SingleInstanceFolder()); `installation` is the program folder. Both names get the user id
    // and a key of the installation, so users and installations do not see each other's instance.
    TSingleInstance(const QString &mutexName, const QString &folder, const QString &installation,
                    QObject *parent = nullptr);
    ~TSingleInstance() override;

    // True when this process is the first instance: the lock is taken and the server listens.
    bool Acquire();
    // Asks the first instance to raise the window whose title is `title`; true when it answered.
    bool AskFirstToRaise(const QString &title, int timeoutMs = 3000);

    // Called in the first instance with the title a later start asked for; answers whether a
    // window was raised.
    void SetRaiseHandler(std::function<bool(const QString &title)> handler) { m_raise = std::move(handler); }

    QString LockFilePath() const { return m_lockPath; }
    QString ServerName() const { return m_serverName; }

private:
    void OnNewConnection();

    QString m_lockPath;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    std::function<bool(const QString &)> m_raise;
};
