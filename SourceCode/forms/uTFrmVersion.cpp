/*
 * Builds the version page: an icon, a name block with credits for the linked PNG and compression
 * libraries, a tab bar, and a read-only memo whose text follows the selected tab. The constructor
 * lays out the widgets and connects the tab bar to FillMemo. SetInfoFolder stores the folder of
 * the texts and refills the memo. For tabs 0 to 2, FillMemo reads a CP932 text file, trying the
 * edition's own subfolder before the folder itself; tab 3 lists the entries of the log given
 * through SetRunningInfo.
 */
#include "uTFrmVersion.h"

#include "uTQKorvel.h"
#include "uTQModCommon.h"
#include "uTQOperationSystem.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QVBoxLayout>

#include <png.h>
#include <zlib.h>

namespace {

// The largest information file the page reads; the texts are a few kilobytes.
constexpr qint64 kMaxInfoFileSize = 4 * 1024 * 1024;

} // namespace

TTFrmVersion::TTFrmVersion(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TTFrmVersion"));
    resize(640, 405);
    // Starts with no log, so tab 3 shows an empty memo until SetRunningInfo supplies one.
    m_runningInfo.reset();

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("TImgIcon"));
    icon->setFixedSize(32, 32);
    icon->setScaledContents(true);
    const QIcon appIcon = QApplication::windowIcon();
    // Without an application window icon the 32 by 32 label stays blank.
    if (!appIcon.isNull())
        icon->setPixmap(appIcon.pixmap(32, 32));

    const IApplicationInfoPtr info = ApplicationInfo();
    TLblAppName = new QLabel(this);
    TLblAppName->setObjectName(QStringLiteral("TLblAppName"));
    QFont nameFont = TLblAppName->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.3);
    TLblAppName->setFont(nameFont);
    TLblLegalNotice = new QLabel(this);
    TLblLegalNotice->setObjectName(QStringLiteral("TLblLegalNotice"));
    // Without application info the name and notice labels stay empty and m_edition stays 0, so
    // FillMemo reads only the folder's own files.
    if (info) {
        m_edition = info->GetEditionNo();
        TLblAppName->setText(info->GetSoftName() + QStringLiteral("   version ") + info->GetVersion());
        TLblLegalNotice->setText(info->GetLegalNotice());
    }

    auto *components = new QLabel(QStringLiteral("Components"), this);
    QFont headFont = components->font();
    headFont.setBold(true);
    components->setFont(headFont);
    TLblGLDPNG = new QLabel(this);
    TLblGLDPNG->setObjectName(QStringLiteral("TLblGLDPNG"));
    TLblGLDPNG->setWordWrap(true);
    // The version strings are asked of the libraries at run time.
    TLblGLDPNG->setText(QString::fromUtf8("PNG画像の読み書き: libpng %1\n圧縮ライブラリ: zlib %2")
                            .arg(QString::fromLatin1(png_get_libpng_ver(nullptr)),
                                 QString::fromLatin1(zlibVersion())));
    TLblTTrayIcon = new QLabel(this);
    TLblTTrayIcon->setObjectName(QStringLiteral("TLblTTrayIcon"));
    TLblTTrayIcon->setText(QString::fromUtf8("タスクトレイアイコン: Qt %1 QSystemTrayIcon")
                               .arg(QString::fromLatin1(qVersion())));

    TTubInfo = new QTabBar(this);
    TTubInfo->setObjectName(QStringLiteral("TTubInfo"));
    TTubInfo->setExpanding(false);
    // The tab order fixes the indices that InfoFileName and FillMemo rely on: 0 to 2 are files, 3
    // is the log.
    for (const char *caption : {"修正履歴", "今後の予定", "Q＆A", "起動中の情報"})
        TTubInfo->addTab(QString::fromUtf8(caption));
    TTubInfo->setCurrentIndex(0);

    TMemoInfo = new QPlainTextEdit(this);
    TMemoInfo->setObjectName(QStringLiteral("TMemoInfo"));
    TMemoInfo->setReadOnly(true);
    TMemoInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    TMemoInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TMemoInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto *head = new QHBoxLayout;
    head->addWidget(icon, 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->addWidget(TLblAppName);
    names->addWidget(TLblLegalNotice);
    names->addSpacing(8);
    names->addWidget(components);
    names->addWidget(TLblGLDPNG);
    names->addWidget(TLblTTrayIcon);
    head->addLayout(names, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addSpacing(6);
    layout->addWidget(TTubInfo);
    layout->addWidget(TMemoInfo, 1);
    layout->setSpacing(2);

    // The memo is filled only when the tab changes or when SetInfoFolder is called.
    connect(TTubInfo, &QTabBar::currentChanged, this, [this](int) { FillMemo(); });
}

QString TTFrmVersion::InfoFileName(int tab)
{
    switch (tab) {
    case 0:
        return QStringLiteral("VRHISTOR.DT");
    case 1:
        return QStringLiteral("VRPLAN.DT");
    case 2:
        return QStringLiteral("VRFQ.DT");
    default:
        // Any other index, including the log tab 3, gives an empty name.
        return {};
    }
}

QString TTFrmVersion::EditionFolderName(int edition)
{
    // For example, edition 3 gives "VERSION/3".
    return QStringLiteral("VERSION/%1").arg(edition);
}

void TTFrmVersion::SetInfoFolder(const QString &folder)
{
    m_infoFolder = folder;
    FillMemo();
}

void TTFrmVersion::FillMemo()
{
    // Clearing first means a tab with nothing to show does not keep the previous tab's text.
    TMemoInfo->clear();
    const int tab = TTubInfo->currentIndex();
    if (tab >= 0 && tab <= 2) {
        QString folder = m_infoFolder;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        // The configuration folder may have been copied from a medium in another letter case.
        const auto fileIn = [tab](const QString &dir) {
            const QString path = dir + InfoFileName(tab);
            if (QFileInfo(path).isFile())
                return path;
            // When the exact name is not a file, the name that GetRealFileName returns is checked
            // in the same folder; an empty result or no such file means not found.
            const QString real = GetRealFileName(path);
            return !real.isEmpty() && QFileInfo(dir + real).isFile() ? dir + real : QString();
        };
        // The edition's own text first: the folder's own files describe the edition it was made for.
        QString path = m_edition > 0 ? fileIn(folder + EditionFolderName(m_edition) + QLatin1Char('/')) : QString();
        if (path.isEmpty())
            path = fileIn(folder);
        QFile file(path);
        // A missing, oversized or unopenable file all show the same "no information file" message.
        if (path.isEmpty() || file.size() > kMaxInfoFileSize || !file.open(QIODevice::ReadOnly)) {
            TMemoInfo->setPlainText(QString::fromUtf8("情報ファイルが有りません。"));
            return;
        }
        QString text = FromCp932(file.readAll());
        // CRLF is replaced before lone CR, so "a\r\nb\rc" becomes "a\nb\nc" without doubled
        // breaks.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        // Only one final line break is dropped, so the memo does not end in an empty line.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        TMemoInfo->setPlainText(text);
        return;
    }
    if (tab == 3 && m_runningInfo) {
        // The log entries are joined one per line; here only CRLF inside entries is normalised.
        QString text = m_runningInfo->GetInfoList().join(QLatin1Char('\n'));
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        TMemoInfo->setPlainText(text);
    }
}
