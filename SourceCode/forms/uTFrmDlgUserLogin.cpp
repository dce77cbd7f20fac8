#include "uTFrmDlgUserLogin.h"

#include "uTQLabelEx.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

TTFrmDlgUserLogin::TTFrmDlgUserLogin(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TTFrmDlgUserLogin"));
    setWindowTitle(QString::fromUtf8("ログイン"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(326, 96);

    TQLabelEx::CreateTitle(QString::fromUtf8("アカウント"), this)->setGeometry(8, 8, 90, 22);
    TQLabelEx::CreateTitle(QString::fromUtf8("パスワード"), this)->setGeometry(8, 36, 90, 22);

    TTxtAccount = new QLineEdit(this);
    TTxtAccount->setObjectName(QStringLiteral("TTxtAccount"));
    TTxtAccount->setGeometry(102, 8, 216, 22);
    TTxtPassword = new QLineEdit(this);
    TTxtPassword->setObjectName(QStringLiteral("TTxtPassword"));
    TTxtPassword->setGeometry(102, 36, 216, 22);
    TTxtPassword->setEchoMode(QLineEdit::Password);
    // Every character of the password shows as "*".
    TTxtPassword->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));

    TButOk = new QPushButton(QStringLiteral("OK"), this);
    TButOk->setObjectName(QStringLiteral("TButOk"));
    TButOk->setGeometry(158, 66, 76, 24);
    TButOk->setAutoDefault(false);
    TButCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
    TButCancel->setObjectName(QStringLiteral("TButCancel"));
    TButCancel->setGeometry(242, 66, 76, 24);
    TButCancel->setAutoDefault(false);

    setTabOrder(TTxtAccount, TTxtPassword);
    setTabOrder(TTxtPassword, TButOk);
    setTabOrder(TButOk, TButCancel);

    TTxtAccount->clear();
    TTxtPassword->clear();
    TTxtAccount->installEventFilter(this);
    TTxtPassword->installEventFilter(this);
    TButOk->installEventFilter(this);
    TButCancel->installEventFilter(this);

    connect(TButOk, &QPushButton::clicked, this, &TTFrmDlgUserLogin::TButOkClick);
    connect(TButCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TTFrmDlgUserLogin::SetAccount(const QString &account)
{
    m_account = account;
    TTxtAccount->setText(account);
}

bool TTFrmDlgUserLogin::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in an edit moves on to the next control in tab order; it never presses OK.
    if ((watched == TTxtAccount || watched == TTxtPassword) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            (watched == TTxtAccount ? static_cast<QWidget *>(TTxtPassword) : TButOk)->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    // Enter on a button presses that button (neither is a default button, so the dialog would
    // ignore it).
    if ((watched == TButOk || watched == TButCancel) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            static_cast<QPushButton *>(watched)->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TTFrmDlgUserLogin::TButOkClick()
{
    SetAccount(TTxtAccount->text());
    m_password = TTxtPassword->text();
    accept();
}
