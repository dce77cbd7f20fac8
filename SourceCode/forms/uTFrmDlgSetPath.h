// The folder path dialog: asks for the folder of a medium, with a comment and a browse button.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Modal dialog "フォルダ指定ダイアログ"; Path is the answer (empty after Cancel).
class TTFrmDlgSetPath : public QDialog {
    Q_OBJECT
public:
    explicit TTFrmDlgSetPath(QWidget *parent = nullptr);

    void SetPath(const QString &path);
    void SetComment(const QString &comment);
    QString Path() const { return m_path; }
    QString Comment() const { return m_comment; }

    QLineEdit *TTxtPath = nullptr;
    QPushButton *TButDirPath = nullptr;
    QLabel *TLblComment = nullptr;
    QPushButton *TButOK = nullptr;
    QPushButton *TButCancel = nullptr;

    // The browse button's work: asks the folder picker, starting at Path.
    void TButDirPathClick();

public slots:
    void reject() override;

private:
    QString m_path;
    QString m_comment;
    QString m_root; // the top of the browse; never set, so the whole file system
};
