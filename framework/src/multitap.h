#ifndef MULTITAP_H
#define MULTITAP_H

#include <QChar>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

// The letter cycle of a phone's digit keys: each press of the same key
// within 2 seconds steps to the next character of the key's letter group,
// and a press within 3 seconds replaces the character the cycle typed before.
// Only that character is replaced: a character the user typed in between,
// or one that took its place, is left alone. In a line edit it is replaced
// wherever it stands now; in any other widget (a page and its fields) only
// while the field that got it has the focus and the caret stands right
// after it, in any letter case (a page may change the case of what is
// typed). In a field whose caret cannot be read at all it is replaced only
// while nothing but the cycle's presses has reached the field since it was
// typed.
class MultiTap
{
public:
    // Whether a press into another field than the last one goes on with
    // the last one's cycle (it never replaces anything there).
    enum Scope { CycleInOneWidget, CycleAcrossWidgets };

    // What the program reads from a widget that is not a line edit: the
    // field in it that has the focus, and the caret there.
    struct Caret
    {
        // The same text for the same field; empty when no field takes text.
        QString field;
        // Where the next character goes; -1 when unknown.
        int position = -1;
        // The character right before the caret; null when text is selected.
        QChar before;
        // A field has the focus, but neither its text nor its caret can be
        // read (a frame of another origin).
        bool unreadable = false;
    };
    using CaretReader = std::function<Caret(QWidget *target)>;

    // Without a reader, nothing is ever replaced in a widget that is not a
    // line edit.
    explicit MultiTap(Scope scope, CaretReader caretOf = CaretReader())
        : m_scope(scope)
        , m_caretOf(std::move(caretOf))
    {
    }

    struct Press
    {
        QChar character;
        // The press replaces the cycle's last character: in a line edit that
        // character is now selected, so the typed one takes its place; any
        // other target has to remove it itself.
        bool replaces = false;
    };

    // One press of a digit key (its key code and letter group) that will
    // type into target, at now (whole seconds of the caller's clock).
    Press press(int key, const QString &group, QWidget *target, qint64 now);
    // The character of the last press was refused by its field: nothing of
    // the cycle stands there to be replaced; the cycle itself goes on.
    void notTyped() { m_typed = QChar(); }
    // Something other than the cycle's presses reached the target (a tap,
    // another key, a page load): where the caret cannot be read, the cycle's
    // last character can no longer be told from the user's text.
    void interrupt() { m_undisturbed = false; }

    // The digit of a digit keysym of the main keyboard or the keypad; -1 for
    // any other keysym.
    static int keypadDigit(quint32 keysym);

private:
    const Scope m_scope;
    const CaretReader m_caretOf;
    qint64 m_time = -1;
    int m_key = -1;
    int m_index = 0;
    QChar m_typed;
    QPointer<QWidget> m_target;
    QString m_field;
    // Where the last character went; -1 when unknown.
    int m_position = -1;
    // Nothing but the cycle has reached the target since its last press.
    bool m_undisturbed = false;
};

#endif
