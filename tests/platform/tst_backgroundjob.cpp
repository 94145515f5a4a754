/*
 * Runs work on a pool thread and checks that its result is applied through the event loop on the
 * owner's thread, or dropped if the owner has been destroyed by then.
 */
#include "platform/BackgroundJob.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QtTest/QtTest>

#include <memory>

class TestBackgroundJob : public QObject {
    Q_OBJECT

private slots:
    void resultIsAppliedOnTheOwnersThread()
    {
        QObject owner;
        QThread *workedOn = nullptr;
        QThread *appliedOn = nullptr;
        int applied = -1;
        BackgroundJob::start(
            &owner,
            [&workedOn] {
                workedOn = QThread::currentThread();
                return 42;
            },
            [&](int value) {
                appliedOn = QThread::currentThread();
                applied = value;
            });
        // Keeps the event loop running so the result can be delivered; once 42 arrives, the worker
        // has already written workedOn, so it can be read without a lock.
        QTRY_COMPARE(applied, 42);
        QVERIFY(workedOn != QThread::currentThread());
        QCOMPARE(appliedOn, QThread::currentThread());
        // The watcher goes once it has applied.
        QTRY_VERIFY(owner.findChildren<QFutureWatcherBase *>().isEmpty());

        QThreadPool pool;
        bool done = false;
        BackgroundJob::start(
            &pool, &owner, [] {}, [&done] { done = true; });
        QTRY_VERIFY(done);
    }

    void resultOfAGoneOwnerIsDropped()
    {
        auto owner = std::make_unique<QObject>();
        // Starts at zero, so the work blocks until the owner is gone and cannot finish early.
        auto release = std::make_shared<QSemaphore>();
        bool applied = false;
        const QFuture<int> future = BackgroundJob::start(
            owner.get(),
            [release] {
                release->acquire();
                return 1;
            },
            [&applied](int) { applied = true; });
        owner.reset();
        release->release();
        // waitForFinished is not const, so it is called on a copy, which shares the same result
        // state.
        QFuture<int>(future).waitForFinished();
        // Delivers whatever is still queued, deferred deletions included, so a late apply would
        // show before the check.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!applied);
    }
};

QTEST_GUILESS_MAIN(TestBackgroundJob)
#include "tst_backgroundjob.moc"
