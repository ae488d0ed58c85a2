#ifndef MULTITAP_H
#define MULTITAP_H

#include <QChar>
#include <QPointer>
#include <QString>

class QWidget;

// The letter cycle of a phone's digit keys: each press of the same key
// within 2 seconds steps to the next character of the key's letter group,
// and a press within 3 seconds replaces the character the cycle typed before.
// Only that character is replaced, wherever it stands now: a character the
// user typed in between, or one that took its place, is left alone.
class MultiTap
{
public:
    // Whether a press into another widget than the last one goes on with
    // the last one's cycle (it never replaces anything there).
    enum Scope { CycleInOneWidget, CycleAcrossWidgets };

    explicit MultiTap(Scope scope) : m_scope(scope) {}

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

    // The digit of a digit keysym of the main keyboard or the keypad; -1 for
    // any other keysym.
    static int keypadDigit(quint32 keysym);

private:
    const Scope m_scope;
    qint64 m_time = -1;
    int m_key = -1;
    int m_index = 0;
    QChar m_typed;
    QPointer<QWidget> m_target;
    // Where in a line edit the last character went; -1 for other targets.
    int m_position = -1;
};

#endif
