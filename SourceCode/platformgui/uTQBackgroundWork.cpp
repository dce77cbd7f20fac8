// Long work on a thread of its own with the window's thread answering.
#include "uTQBackgroundWork.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

bool RunWhileAnswering(QWidget *owner, const QString &text, const std::function<void()> &work, const QString &title)
{
    // The state the work and this wait share; the work may outlive a wait that was given up.
    struct TShared {
        std::atomic<bool> done{false};
        std::exception_ptr failure;
    };
    auto shared = std::make_shared<TShared>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    std::thread worker([shared, work, waiting] {
        try {
            work();
        } catch (...) {
            shared->failure = std::current_exception();
        }
        shared->done = true;
        // Queued to the loop's thread; dropped when the loop is gone.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiting] {
            if (waiting)
                waiting->quit();
        }, Qt::QueuedConnection);
    });
    QProgressDialog progress(text, QStringLiteral("中止"), 0, 0, owner);
    progress.setWindowTitle(title);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    // Shown once the work has taken a moment (the dialog's own delay counts only from a value).
    QTimer showLater;
    showLater.setSingleShot(true);
    QObject::connect(&showLater, &QTimer::timeout, &progress, [&progress, shared] {
        if (!shared->done)
            progress.show();
    });
    showLater.start(300);
    bool givenUp = false;
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        givenUp = true;
        loop.quit();
    });
    if (!shared->done)
        loop.exec(QEventLoop::AllEvents);
    progress.reset();
    if (givenUp && !shared->done) {
        worker.detach();
        return false;
    }
    worker.join();
    if (shared->failure)
        std::rethrow_exception(shared->failure);
    return true;
}

