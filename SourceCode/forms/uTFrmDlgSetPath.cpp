#include "uTFrmDlgSetPath.h"

#include "uTQDialogServices.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TTFrmDlgSetPath::TTFrmDlgSetPath(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TTFrmDlgSetPath"));
    setWindowTitle(QString::fromUtf8("フォルダ指定ダイアログ"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(398, 126);

    auto *frame = new QGroupBox(this);
    frame->setGeometry(6, 4, 386, 84);
    TTxtPath = new QLineEdit(frame);
    TTxtPath->setObjectName(QStringLiteral("TTxtPath"));
    TTxtPath->setGeometry(8, 8, 290, 24);
    TButDirPath = new QPushButton(QString::fromUtf8("参照(&L)"), frame);
    TButDirPath->setObjectName(QStringLiteral("TButDirPath"));
    TButDirPath->setGeometry(304, 8, 74, 24);
    TButDirPath->setAutoDefault(false);
    TLblComment = new QLabel(frame);
    TLblComment->setObjectName(QStringLiteral("TLblComment"));
    TLblComment->setGeometry(8, 36, 370, 44);
    TLblComment->setWordWrap(true);
    TLblComment->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    TButOK = new QPushButton(QStringLiteral("OK"), this);
    TButOK->setObjectName(QStringLiteral("TButOK"));
    TButOK->setGeometry(228, 96, 76, 24);
    TButOK->setDefault(true);
    TButCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
    TButCancel->setObjectName(QStringLiteral("TButCancel"));
    TButCancel->setGeometry(312, 96, 76, 24);
    TButCancel->setAutoDefault(false);

    connect(TTxtPath, &QLineEdit::textChanged, this, [this](const QString &text) { m_path = text; });
    connect(TButDirPath, &QPushButton::clicked, this, &TTFrmDlgSetPath::TButDirPathClick);
    connect(TButOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(TButCancel, &QPushButton::clicked, this, &TTFrmDlgSetPath::reject);
}

void TTFrmDlgSetPath::SetPath(const QString &path)
{
    m_path = path;
    TTxtPath->setText(path);
}

void TTFrmDlgSetPath::SetComment(const QString &comment)
{
    m_comment = comment;
    TLblComment->setText(comment);
}

void TTFrmDlgSetPath::TButDirPathClick()
{
    TFolderRequest request;
    request.title = QString::fromUtf8("フォルダの指定");
    request.caption = request.title;
    request.root = m_root;
    request.initialFolder = m_path;
    QString chosen;
    if (GetFolderPicker()->SelectFolder(this, request, chosen))
        SetPath(chosen);
}

void TTFrmDlgSetPath::reject()
{
    m_path.clear();
    QDialog::reject();
}
