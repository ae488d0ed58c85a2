/*
 * Turns repeated presses of a digit key into letters. press() compares key, time and place with
 * what it stored at the last press, then picks the character and says whether it replaces the old
 * one. It also stores where the new character will land, which the next press checks.
 */
#include "multitap.h"

#include <QLineEdit>

MultiTap::Press MultiTap::press(int key, const QString &group, QWidget *target, qint64 now)
{
    Press result;
    if (group.isEmpty())
        return result;
    // A clock that went back never continues a cycle.
    const qint64 elapsed = m_time >= 0 && now >= m_time ? now - m_time : -1;
    const bool sameKey = key == m_key && elapsed >= 0;
    auto *edit = qobject_cast<QLineEdit *>(target);
    const Caret caret = target && !edit && m_caretOf ? m_caretOf(target) : Caret();
    const bool sameField = target && target == m_target && caret.field == m_field;

    if (sameKey && sameField && elapsed <= 3 && !m_typed.isNull()) {
        if (caret.unreadable) {
            result.replaces = m_undisturbed;
        } else if (!edit) {
            // A character typed at position 4 leaves the caret at 5; with the caret elsewhere
            // nothing is replaced.
            result.replaces = caret.position > 0 && caret.position == m_position + 1
                              && caret.before.toCaseFolded() == m_typed.toCaseFolded();
        } else if (m_position >= 0 && m_position < edit->text().size() && edit->text().at(m_position) == m_typed) {
            edit->setSelection(m_position, 1);
            result.replaces = true;
        }
    }
    const bool cycles = sameKey && (sameField || m_scope == CycleAcrossWidgets);
    // With group "abc", presses at 10, 12 and 14 give a, b and c, and one at 15 wraps to a.
    if (cycles && m_index < group.size() - 1 && elapsed <= 2)
        ++m_index;
    else
        m_index = 0;
    result.character = group.at(m_index);

    // Stored after the comparisons above, which need the last press's values.
    m_time = now;
    m_key = key;
    m_typed = result.character;
    m_target = target;
    m_field = caret.field;
    m_undisturbed = true;
    // The character lands in place of the selection, else at the cursor.
    if (edit)
        m_position = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    else
        m_position = caret.position < 0 ? -1 : caret.position - (result.replaces ? 1 : 0);
    return result;
}

int MultiTap::keypadDigit(quint32 keysym)
{
    if (keysym >= 0x30 && keysym <= 0x39)
        return int(keysym - 0x30);
    if (keysym >= 0xFFB0 && keysym <= 0xFFB9)
        return int(keysym - 0xFFB0);
    return -1;
}
