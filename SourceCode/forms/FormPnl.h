// The docking panel of the main window: it shows one page form at a time as a borderless child
// and gives the form back its own window state when another one replaces it.
#pragma once

#include <QFrame>
#include <QPointer>

// A framed panel that docks one form, fitted inside its frame.
class TFormPanel : public QFrame {
    Q_OBJECT
public:
    explicit TFormPanel(QWidget *parent = nullptr);
    ~TFormPanel() override;

    // Hides the docked form and gives it back its saved state, then docks `form` (null: none).
    void DockForm(QWidget *form);
    // The docked form while it still exists, else null.
    QWidget *GetDockedForm() const { return m_docked.data(); }

    // Docks the last top-level form whose window title equals the caption.
    void SetFormCaption(const QString &caption);
    QString FormCaption() const { return m_formCaption; }
    // Docks the last top-level form whose object name equals the name; a non-empty name clears
    // the form caption.
    void SetFormName(const QString &name);
    QString FormName() const { return m_formName; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct TSavedState {
        QPointer<QWidget> parent;
        Qt::WindowFlags flags;
        QRect geometry;
    };

    void FitDockedForm();

    QPointer<QWidget> m_docked;
    QString m_formCaption;
    QString m_formName;
    TSavedState m_saved;
};
