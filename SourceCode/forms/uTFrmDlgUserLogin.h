// The login dialog: asks for an account and a password; the caller compares them with the
// stored user itself.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// Modal dialog "ログイン" with the account and password edits and OK / キャンセル.
class TTFrmDlgUserLogin : public QDialog {
    Q_OBJECT
public:
    explicit TTFrmDlgUserLogin(QWidget *parent = nullptr);

    // Account := text, and the account edit shows it.
    void SetAccount(const QString &account);
    QString Account() const { return m_account; }
    QString Password() const { return m_password; }

    QLineEdit *TTxtAccount = nullptr;
    QLineEdit *TTxtPassword = nullptr;
    QPushButton *TButOk = nullptr;
    QPushButton *TButCancel = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void TButOkClick();

    QString m_account;
    QString m_password;
};
