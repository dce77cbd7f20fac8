#include "TKanaInputContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>
#include <qpa/qplatforminputcontextplugin_p.h>

namespace {

const QHash<QString, QString> &romaji()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        const char *const rows[][2] = {
            {"a", "あ"}, {"i", "い"}, {"u", "う"}, {"e", "え"}, {"o", "お"},
            {"ka", "か"}, {"ki", "き"}, {"ku", "く"}, {"ke", "け"}, {"ko", "こ"},
            {"ga", "が"}, {"gi", "ぎ"}, {"gu", "ぐ"}, {"ge", "げ"}, {"go", "ご"},
            {"sa", "さ"}, {"shi", "し"}, {"si", "し"}, {"su", "す"}, {"se", "せ"}, {"so", "そ"},
            {"za", "ざ"}, {"ji", "じ"}, {"zi", "じ"}, {"zu", "ず"}, {"ze", "ぜ"}, {"zo", "ぞ"},
            {"ta", "た"}, {"chi", "ち"}, {"ti", "ち"}, {"tsu", "つ"}, {"tu", "つ"}, {"te", "て"}, {"to", "と"},
            {"da", "だ"}, {"di", "ぢ"}, {"du", "づ"}, {"de", "で"}, {"do", "ど"},
            {"na", "な"}, {"ni", "に"}, {"nu", "ぬ"}, {"ne", "ね"}, {"no", "の"},
            {"ha", "は"}, {"hi", "ひ"}, {"fu", "ふ"}, {"hu", "ふ"}, {"he", "へ"}, {"ho", "ほ"},
            {"ba", "ば"}, {"bi", "び"}, {"bu", "ぶ"}, {"be", "べ"}, {"bo", "ぼ"},
            {"pa", "ぱ"}, {"pi", "ぴ"}, {"pu", "ぷ"}, {"pe", "ぺ"}, {"po", "ぽ"},
            {"ma", "ま"}, {"mi", "み"}, {"mu", "む"}, {"me", "め"}, {"mo", "も"},
            {"ya", "や"}, {"yu", "ゆ"}, {"yo", "よ"},
            {"ra", "ら"}, {"ri", "り"}, {"ru", "る"}, {"re", "れ"}, {"ro", "ろ"},
            {"wa", "わ"}, {"wo", "を"}, {"nn", "ん"}, {"-", "ー"},
            {"kya", "きゃ"}, {"kyu", "きゅ"}, {"kyo", "きょ"}, {"sha", "しゃ"}, {"shu", "しゅ"}, {"sho", "しょ"},
            {"cha", "ちゃ"}, {"chu", "ちゅ"}, {"cho", "ちょ"}, {"ja", "じゃ"}, {"ju", "じゅ"}, {"jo", "じょ"},
            {"ryo", "りょ"}, {"ryu", "りゅ"}, {"nyu", "にゅ"},
        };
        for (const auto &row : rows)
            t.insert(QString::fromUtf8(row[0]), QString::fromUtf8(row[1]));
        return t;
    }();
    return table;
}

// The words Space converts.
const QHash<QString, QString> &dictionary()
{
    static const QHash<QString, QString> words = {
        {QStringLiteral("やまだ"), QStringLiteral("山田")},     {QStringLiteral("かんり"), QStringLiteral("管理")},
        {QStringLiteral("こくどう"), QStringLiteral("国道")},   {QStringLiteral("てすと"), QStringLiteral("テスト")},
        {QStringLiteral("ほそう"), QStringLiteral("舗装")},     {QStringLiteral("はし"), QStringLiteral("橋")},
    };
    return words;
}

bool isPrefix(const QString &raw)
{
    const QHash<QString, QString> &table = romaji();
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (it.key().startsWith(raw))
            return true;
    return false;
}

QString katakana(const QString &hiragana)
{
    QString out = hiragana;
    for (QChar &c : out)
        if (c.unicode() >= 0x3041 && c.unicode() <= 0x3096)
            c = QChar(c.unicode() + 0x60);
    return out;
}

QString wideLatin(const QString &ascii)
{
    QString out;
    for (const QChar c : ascii)
        out += c.unicode() > 0x20 && c.unicode() < 0x7f ? QChar(c.unicode() + 0xfee0) : c;
    return out;
}

bool isVowel(QChar c) { return QStringLiteral("aiueo").contains(c); }

} // namespace

TKanaInputContext::TKanaInputContext()
{
    // The tests reach the input method through the application object.
    qApp->setProperty("korvelTestInputContext", QVariant::fromValue<QObject *>(this));
    m_delivery = qEnvironmentVariableIntValue("KORVEL_KANA_DELIVERY");
    // A platform without a keyboard of its own never calls filterEvent: the input method then
    // takes the keys that reach a window, before the window hands them to a widget.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        qApp->installEventFilter(this);
}

bool TKanaInputContext::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWindowType()
        && event->spontaneous())
        return filterEvent(event);
    return false;
}

bool TKanaInputContext::filterEvent(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    if (!inputMethodAccepted())
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    if (event->type() == QEvent::KeyRelease)
        return composing();
    return takeKey(key);
}

bool TKanaInputContext::takeKey(const QKeyEvent *key)
{
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key->text();
    const bool letter = text.size() == 1 && ((text.at(0) >= u'a' && text.at(0) <= u'z') || text.at(0) == u'-');
    if (letter) {
        if (!m_converted.isEmpty()) {
            // Typing on after a conversion commits the converted word and starts the next one.
            const QString word = m_converted;
            clearState();
            sendCommit(word);
        }
        addLetter(text.at(0));
        sendPreedit();
        return true;
    }
    if (!composing())
        return false;
    switch (key->key()) {
    case Qt::Key_Space:
        if (const auto it = dictionary().constFind(m_kana + m_raw); it != dictionary().cend())
            m_converted = *it;
        sendPreedit();
        return true;
    case Qt::Key_F7:
        m_converted = katakana(m_kana + m_raw);
        sendPreedit();
        return true;
    case Qt::Key_F9:
        m_converted = wideLatin(m_typed);
        sendPreedit();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QString word = shown();
        clearState();
        sendCommit(word);
        return true;
    }
    case Qt::Key_Escape: {
        // An input method that delivers twice only hides the preedit: the program's copy stays.
        const QString copy = m_sentPreedit;
        clearState();
        sendPreedit();
        if (m_delivery == Twice)
            m_sentPreedit = copy;
        return true;
    }
    case Qt::Key_Backspace:
        if (!m_converted.isEmpty())
            m_converted.clear();
        else if (!m_raw.isEmpty())
            m_raw.chop(1);
        else
            m_kana.chop(1);
        m_typed.chop(1);
        sendPreedit();
        return true;
    default:
        // Digits and signs join the word; other keys are kept by the input method while it composes.
        if (!text.isEmpty() && text.at(0).isPrint()) {
            m_kana += m_raw + text;
            m_raw.clear();
            m_typed += text;
            sendPreedit();
        }
        return true;
    }
}

void TKanaInputContext::addLetter(QChar letter)
{
    m_typed += letter;
    // "n" before a consonant other than "y" is "ん"; a doubled consonant is "っ".
    if (m_raw == QLatin1String("n") && !isVowel(letter) && letter != u'y' && letter != u'n') {
        m_kana += QStringLiteral("ん");
        m_raw.clear();
    } else if (m_raw.size() == 1 && m_raw.at(0) == letter && !isVowel(letter) && letter != u'n') {
        m_kana += QStringLiteral("っ");
        m_raw.clear();
    }
    m_raw += letter;
    if (const auto it = romaji().constFind(m_raw); it != romaji().cend()) {
        m_kana += *it;
        m_raw.clear();
    } else if (!isPrefix(m_raw)) {
        m_kana += m_raw;
        m_raw.clear();
    }
}

void TKanaInputContext::sendPreedit()
{
    QObject *target = QGuiApplication::focusObject();
    if (!target)
        return;
    const QString text = shown();
    QList<QInputMethodEvent::Attribute> attributes;
    if (!text.isEmpty())
        attributes.append(QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(text.size()), 1, QVariant()));
    QInputMethodEvent event(text, attributes);
    QCoreApplication::sendEvent(target, &event);
    // As the desktop's input method does, the preedit is recorded after the event was handled.
    m_sentPreedit = text;
}

void TKanaInputContext::sendCommit(const QString &text)
{
    QObject *target = QGuiApplication::focusObject();
    if (!target)
        return;
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(target, &event);
    m_sentPreedit.clear();
}

void TKanaInputContext::clearState()
{
    m_typed.clear();
    m_kana.clear();
    m_raw.clear();
    m_converted.clear();
}

void TKanaInputContext::SetDelivery(int delivery)
{
    m_delivery = delivery;
}

void TKanaInputContext::sendLater(QObject *target, const QString &word)
{
    // Null: whatever has the keyboard when the word arrives.
    const QPointer<QObject> to(target);
    const bool toFocus = target == nullptr;
    QTimer::singleShot(0, this, [this, to, toFocus, word] {
        QObject *object = toFocus ? QGuiApplication::focusObject() : to.data();
        if (!object)
            return;
        ++m_late;
        QInputMethodEvent event;
        event.setCommitString(word);
        QCoreApplication::sendEvent(object, &event);
    });
}

void TKanaInputContext::sendWordLater()
{
    // The word the input method holds itself (not the program's copy) arrives later.
    if (composing())
        sendLater(nullptr, shown());
    clearState();
}

void TKanaInputContext::reset()
{
    ++m_resets;
    QPlatformInputContext::reset();
    switch (m_delivery) {
    case OnReset:
        // This kind of input method ends its composition on reset by committing it.
        commitShown(QGuiApplication::focusObject());
        return;
    case Twice:
        m_sentPreedit.clear();
        sendWordLater();
        return;
    default:
        break;
    }
    const bool shownPreedit = !m_sentPreedit.isEmpty() || composing();
    clearState();
    m_sentPreedit.clear();
    // The input method hides the dropped preedit afterwards, on its own.
    if (shownPreedit) {
        QTimer::singleShot(0, this, [] {
            if (QObject *target = QGuiApplication::focusObject()) {
                QInputMethodEvent event(QString(), {});
                QCoreApplication::sendEvent(target, &event);
            }
        });
    }
}

void TKanaInputContext::commit()
{
    ++m_commits;
    QPlatformInputContext::commit();
    switch (m_delivery) {
    case OnCommit:
        commitShown(QGuiApplication::focusObject());
        break;
    case Twice: {
        // The program's copy of the preedit is committed at once; the input method itself then
        // ends its composition and sends the word again.
        const QString copy = m_sentPreedit;
        m_sentPreedit.clear();
        if (QObject *target = QGuiApplication::focusObject(); target && !copy.isEmpty()) {
            QInputMethodEvent event;
            event.setCommitString(copy);
            QCoreApplication::sendEvent(target, &event);
        }
        sendWordLater();
        break;
    }
    default:
        // The others leave commit() to the desktop's defaults: nothing comes.
        break;
    }
}

void TKanaInputContext::commitShown(QObject *target)
{
    // What the focus object was last shown is committed, as the desktop's input method does.
    const QString word = m_sentPreedit;
    clearState();
    m_sentPreedit.clear();
    if (!word.isEmpty()) {
        if (target) {
            QInputMethodEvent event;
            event.setCommitString(word);
            QCoreApplication::sendEvent(target, &event);
        }
    }
}

void TKanaInputContext::setFocusObject(QObject *object)
{
    // An input method that keeps its word on reset keeps its composition when the focus moves
    // within the program; Qt commits or resets it where it wants it ended. One that delivers on
    // reset commits it into the object that loses the focus; one that delivers on focus out
    // sends it there later.
    if (object != m_lastObject) {
        if (m_delivery == OnReset) {
            commitShown(m_lastObject);
        } else if (m_delivery == OnFocusOut && composing()) {
            sendLater(m_lastObject ? m_lastObject.data() : object, shown());
            clearState();
            m_sentPreedit.clear();
            m_clearOnFocusIn = true;
        } else if (m_delivery == OnFocusOut && object && m_clearOnFocusIn) {
            // Back in, it clears the preedit it showed there.
            m_clearOnFocusIn = false;
            const QPointer<QObject> to(object);
            QTimer::singleShot(0, this, [to] {
                if (to) {
                    QInputMethodEvent event(QString(), {});
                    QCoreApplication::sendEvent(to, &event);
                }
            });
        }
    }
    m_lastObject = object;
}

// The plugin that makes the input method.
class TKanaInputContextPlugin : public QPlatformInputContextPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformInputContextFactoryInterface_iid FILE "kanaim.json")
public:
    QPlatformInputContext *create(const QString &key, const QStringList &) override
    {
        return key.compare(QLatin1String("korvelkana"), Qt::CaseInsensitive) == 0 ? new TKanaInputContext : nullptr;
    }
};

#include "TKanaInputContext.moc"
