/*
 * Checks TApplicatioRunningInfo, a numbered log in which Info, Error and ServerError entries each
 * keep their own counter. Entries are formatted as Kind:n=text in the order they were added. The
 * tests cover empty and multi-line texts, copying out the whole list or only server errors, and
 * writers on several threads. They also cover the two constructor limits: how many entries are
 * kept and how long a text may be.
 */
#include "uTQError.h"
#include "uTQRunningInfo.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(RunningInfo, NumbersEachKindOnItsOwn)
{
    TApplicatioRunningInfo log;
    EXPECT_TRUE(log.GetInfoList().isEmpty());
    log.AddInfo("a");
    log.AddInfo("b");
    log.AddError("c");
    log.AddInfo("d");
    log.AddServerError("e");
    EXPECT_EQ(log.GetInfoList(),
              QStringList({"Info:1=a", "Info:2=b", "Error:1=c", "Info:3=d", "ServerError:1=e"}));
}

// An empty text adds no entry but still uses number 1, so x becomes Info:2.
TEST(RunningInfo, EmptyTextUsesUpItsNumber)
{
    TApplicatioRunningInfo log;
    log.AddInfo("");
    log.AddInfo("x");
    EXPECT_EQ(log.GetInfoList(), QStringList({"Info:2=x"}));
}

TEST(RunningInfo, MultiLineTextStaysOneEntry)
{
    TApplicatioRunningInfo log;
    log.AddError("line1\r\nline2");
    ASSERT_EQ(log.GetInfoList().size(), 1);
    EXPECT_EQ(log.GetInfoList().first(), "Error:1=line1\r\nline2");
}

TEST(RunningInfo, GetServerErrorsAppendsOnlyServerErrorsInOrder)
{
    TApplicatioRunningInfo log;
    log.AddInfo("a");
    log.AddServerError("b");
    log.AddError("c");
    log.AddServerError("d");
    QStringList out{"kept"};
    // Only server errors are appended, numbered by their own counter, after what out already held.
    log.GetServerErrors(&out);
    EXPECT_EQ(out, QStringList({"kept", "ServerError:1=b", "ServerError:2=d"}));
    log.GetServerErrors(nullptr); // does nothing
}

TEST(RunningInfo, GetInfoListIsACopy)
{
    TApplicatioRunningInfo log;
    log.AddInfo("a");
    QStringList copy = log.GetInfoList();
    copy.append("x");
    log.AddInfo("b");
    EXPECT_EQ(log.GetInfoList().size(), 2);
}

TEST(RunningInfo, ConcurrentWritersLeaveNoGaps)
{
    // A capacity of 10000 keeps all 8000 entries, so any gap in numbering would show.
    TApplicatioRunningInfo log(10000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 1000; ++i) {
                log.AddInfo(QString("t%1-%2").arg(t).arg(i));
                if (i % 100 == 0)
                    (void)log.GetInfoList();
            }
        });
    for (auto &th : threads)
        th.join();
    const QStringList entries = log.GetInfoList();
    ASSERT_EQ(entries.size(), 8000);
    // Entry i must carry number i+1, so each number must be taken and its entry stored together,
    // even when threads interleave.
    for (int i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(entries[i].startsWith(QString("Info:%1=").arg(i + 1))) << entries[i].toStdString();
}

TEST(RunningInfo, KeepsANumberOfEntriesAndCutsLongTexts)
{
    // The log keeps 3 entries and cuts texts to 20 characters.
    TApplicatioRunningInfo log(3, 20);
    for (int i = 1; i <= 5; ++i)
        log.AddServerError(QString("e%1").arg(i));
    // Five errors fill three places: the two oldest are dropped, but the numbering still counts
    // them.
    EXPECT_EQ(log.GetInfoList(), QStringList({"ServerError:3=e3", "ServerError:4=e4", "ServerError:5=e5"}));
    EXPECT_EQ(log.DroppedCount(), 2);
    log.AddInfo(QString(100000, 'x'));
    const QStringList entries = log.GetInfoList();
    ASSERT_EQ(entries.size(), 3);
    // The cut text keeps 20 characters plus "...". The new entry pushes out e3, so DroppedCount
    // becomes 3, and Info has its own counter, so it is Info:1.
    EXPECT_EQ(entries.last(), "Info:1=" + QString(20, 'x') + "...");
    EXPECT_EQ(log.DroppedCount(), 3);
}

TEST(TQErrorTest, CarriesMessageSourceAndFocus)
{
    TQError e(QString::fromUtf8("取り込み"), 42);
    EXPECT_EQ(e.Message(), QString::fromUtf8("取り込み"));
    EXPECT_EQ(e.FocusHandle(), 42);
    TQError s = TQError::CreateWithSource("abc", "SITE.XML");
    // CreateWithSource puts the source in brackets on a new line after the text and leaves the
    // focus handle at 0.
    EXPECT_EQ(s.Message(), "abc\r\n[SITE.XML]");
    EXPECT_EQ(s.FocusHandle(), 0);
}
