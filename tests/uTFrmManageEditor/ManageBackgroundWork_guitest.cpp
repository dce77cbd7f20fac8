// Long work beside the window's thread: the work runs while the window's event loop goes on, can
// be given up from the progress window, and the site's files are read through it.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <future>
#include <stdexcept>

#include "../forms/FormsTestSupport.h"
#include "ManageEditorTestSupport.h"
#include "uTQBackgroundWork.h"
#include "uTQManageEditor.h"

using namespace korvel::test;

namespace {

// Generous: only ends a hung run.
constexpr auto kHung = std::chrono::seconds(120);

} // namespace

TEST(BackgroundWork, TheWorkRunsOffTheWindowThreadWhileItsEventLoopGoesOn)
{
    // The work ends only when a timer of the window's thread has run: work on the window's
    // thread would wait in vain.
    std::promise<void> timerRan;
    std::future<void> ran = timerRan.get_future();
    QTimer::singleShot(0, [&] { timerRan.set_value(); });
    const QThread *windowThread = QThread::currentThread();
    const QThread *workThread = nullptr;
    bool answered = false;
    const bool finished = RunWhileAnswering(nullptr, "work", [&] {
        workThread = QThread::currentThread();
        answered = ran.wait_for(kHung) == std::future_status::ready;
    });
    EXPECT_TRUE(finished);
    EXPECT_TRUE(answered);
    EXPECT_NE(workThread, windowThread);
}

TEST(BackgroundWork, WhatTheWorkRaisesReachesTheCaller)
{
    try {
        RunWhileAnswering(nullptr, "work", [] { throw std::runtime_error("broken"); });
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "broken");
    }
}

TEST(BackgroundWork, TheProgressWindowGivesTheWorkUp)
{
    QWidget owner;
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> workEnded = ended->get_future();
    // The person presses 中止 as soon as the progress window exists.
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        auto *progress = owner.findChild<QProgressDialog *>();
        auto *button = progress ? progress->findChild<QPushButton *>() : nullptr;
        if (!button)
            return;
        press.stop();
        EXPECT_EQ(progress->labelText(), QString::fromUtf8("読んでいます"));
        EXPECT_EQ(button->text(), QString::fromUtf8("中止"));
        button->click();
    });
    press.start(0);
    const bool finished = RunWhileAnswering(&owner, QString::fromUtf8("読んでいます"), [released, ended] {
        released.wait_for(kHung);
        ended->set_value();
    });
    EXPECT_FALSE(finished);
    // The work given up runs on to its end.
    release->set_value();
    EXPECT_EQ(workEnded.wait_for(kHung), std::future_status::ready);
}

class SiteLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        site = scratch.file("site");
        QDir().mkpath(site);
        ASSERT_TRUE(copyFixtureSite(site));
    }
    ScratchDir scratch;
    QString site;
};

TEST_F(SiteLoad, TheFilesAreReadInTheWorkAndTakenOnlyWhenItEnded)
{
    const IManageDataDomainPtr domain = CreateManageDataDomain();
    // Given up: nothing is taken, though the files were read.
    int runs = 0;
    EXPECT_FALSE(domain->LoadUsing(site, [&](const std::function<void()> &work) {
        ++runs;
        work();
        return false;
    }));
    EXPECT_EQ(runs, 1);
    TNameValueList contents;
    domain->GetContentsList(&contents);
    const int unloaded = contents.Count();
    // Not run at all: nothing is read, nothing taken.
    EXPECT_FALSE(domain->LoadUsing(site, [](const std::function<void()> &) { return false; }));
    // Run: the documents are the site's.
    EXPECT_TRUE(domain->LoadUsing(site, [&](const std::function<void()> &work) {
        work();
        return true;
    }));
    domain->GetContentsList(&contents);
    EXPECT_GT(contents.Count(), unloaded);
    EXPECT_FALSE(domain->IsModified());
}

KORVEL_GUITEST_MAIN()
