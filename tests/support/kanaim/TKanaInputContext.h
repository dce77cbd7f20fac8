// A Japanese input method for the GUI tests, loaded by Qt as a platform input context
// (QT_IM_MODULE=korvelkana): it composes romaji into kana inside its own state, as a real input
// method does, and answers Qt's commit and reset as the desktop's input method bus does.
#pragma once

#include <QPointer>
#include <QString>
#include <qpa/qplatforminputcontext.h>

class QKeyEvent;

// The test input method. Keys reach it before any widget (filterEvent, or on platforms without
// a keyboard of their own through a filter on the windows' key events). Letters compose romaji
// into hiragana shown as preedit; Space converts a word of its small dictionary to kanji, F7 to
// katakana, F9 to wide Latin; Enter commits, Escape cancels, Backspace takes back. How the word
// being composed is delivered when Qt ends the composition differs between desktop input methods;
// the test input method has one mode for each (SetDelivery, or KORVEL_KANA_DELIVERY=<mode number>):
//  OnCommit   commit() sends the preedit; reset() drops it, and the preedit shown is cleared by a
//             later event.
//  OnReset    reset() commits the preedit at once, and so does a focus change, into the object
//             that loses the focus; commit() does nothing.
//  Twice      commit() sends the preedit as the program was last shown it, and after commit() or
//             reset() the input method sends the word once more later, from the event loop, to
//             whatever has the keyboard then. Escape hides the preedit but the copy the program
//             was shown stays, and the next commit() sends it.
//  OnFocusOut commit() does nothing, reset() drops the word; when the focus leaves an object
//             while a word is composed, the word goes into that object later, from the event loop,
//             and the preedit is cleared (an empty one sent) when an object takes the focus next.
//  Never      commit() and reset() drop the word; nothing is ever delivered but Enter.
class TKanaInputContext : public QPlatformInputContext {
    Q_OBJECT
public:
    TKanaInputContext();

    bool isValid() const override { return true; }
    void reset() override;
    void commit() override;
    bool filterEvent(const QEvent *event) override;
    void setFocusObject(QObject *object) override;

    // What the tests read: the text being composed, and how often Qt reset or committed it.
    Q_INVOKABLE QString Preedit() const { return m_kana + m_raw; }
    Q_INVOKABLE int ResetCount() const { return m_resets; }
    Q_INVOKABLE int CommitCount() const { return m_commits; }
    Q_INVOKABLE int Delivery() const { return m_delivery; }
    Q_INVOKABLE void SetDelivery(int delivery);
    // How many words were sent late, from the event loop.
    Q_INVOKABLE int LateCount() const { return m_late; }

    enum { OnCommit, OnReset, Twice, OnFocusOut, Never };

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool composing() const { return !m_kana.isEmpty() || !m_raw.isEmpty() || !m_converted.isEmpty(); }
    bool takeKey(const QKeyEvent *key);
    void addLetter(QChar letter);
    void sendPreedit();
    void sendCommit(const QString &text);
    void clearState();
    void commitShown(QObject *target);
    void sendLater(QObject *target, const QString &word);
    void sendWordLater();
    QString shown() const { return m_converted.isEmpty() ? m_kana + m_raw : m_converted; }

    QString m_typed;     // the letters typed for the word
    QString m_kana;      // the kana they made so far
    QString m_raw;       // letters not yet making a kana
    QString m_converted; // the word after Space, F7 or F9
    QString m_sentPreedit; // the preedit last sent to the focus object
    int m_resets = 0;
    int m_commits = 0;
    int m_late = 0;
    int m_delivery = OnCommit;
    bool m_clearOnFocusIn = false; // OnFocusOut: the preedit is cleared at the next focus in
    QPointer<QObject> m_lastObject; // the focus object last told
};
