// The headless driver started through the dynamic loader, as a program kept on a noexec mount is
// started: it runs once, as started, and imports as it does when the kernel starts it.
#include <QProcess>
#include <gtest/gtest.h>

#include "ImportTestSupport.h"

using namespace korvel::test;

namespace {

class ImportDriverStart : public ImportRunTest<TConfirmingView> {};

} // namespace

TEST_F(ImportDriverStart, ThroughTheDynamicLoaderItImportsAsStartedByItself)
{
    const QString loader = dynamicLoaderPath();
    ASSERT_FALSE(loader.isEmpty());
    for (const char *mode : {"--copy", "--register"}) {
        SCOPED_TRACE(mode);
        QProcess driver;
        keepDriverTemporaryFiles(driver);
        driver.start(loader, QStringList{QStringLiteral(KORVEL_IMPORT_DRIVER)}
                                 + driverArgs({"--index", delivery(QStringLiteral("construction-1medium/INDEX_C.XML")), mode,
                                               "--media-size", "0"}));
        ASSERT_TRUE(driver.waitForFinished(hungRunBoundMs()));
        const QString out = QString::fromUtf8(driver.readAllStandardOutput());
        const QString err = QString::fromUtf8(driver.readAllStandardError());
        EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(driver.exitCode(), 0) << err.toStdString();
        const QString site = out.trimmed().split(QLatin1Char('\n')).last();
        EXPECT_TRUE(QFileInfo(site + "/SITE.XML").isFile()) << out.toStdString() << err.toStdString();
    }
    EXPECT_EQ(sites().size(), 2);
}
