#ifndef MULTITAPCASES_H
#define MULTITAPCASES_H

#include <QLineEdit>
#include <QString>
#include <QVector>
#include <QtTest>

#include <functional>

// Cases every phone screen that types by multi-tap must pass: a repeated
// digit replaces the character its own cycle typed, wherever that now
// stands, and nothing else. The field starts with a text and a cursor
// position; each key comes a number of seconds after the one before. Key 2's
// second and third characters differ per program: %1 and %2 in the texts.
inline void addMultiTapOwnCharacterRows(QChar second, QChar third)
{
    const quint32 two = '2', star = 0xffaa, left = 0xff51, backSpace = 0xff08;
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QVector<quint32>>("keys");
    QTest::addColumn<QVector<int>>("pauses");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursorAfter");
    const auto row = [&](const char *name, const char *start, int cursor, QVector<quint32> keys,
                         QVector<int> pauses, const QString &text, int cursorAfter) {
        QTest::newRow(name) << QString(start) << cursor << keys << pauses
                            << QString(text).replace("%1", second).replace("%2", third) << cursorAfter;
    };
    row("a star typed in between stays", "", 0, {two, star, two}, {0, 1, 1}, "%1*", 1);
    row("cursor moved to the start", "", 0, {two, left, two}, {0, 0, 1}, "%1", 1);
    row("its character erased: the next one is added", "X", 0, {two, backSpace, two}, {0, 0, 1}, "%1X", 1);
    row("amid other text, the cursor moved away", "BOB", 1, {two, left, left, two, two}, {0, 0, 0, 1, 1},
        "B%2OB", 2);
}

// Plays the current row in a field: each key after its pause, advance
// moving the program's clock on by that many seconds and press sending the
// key to the screen; then the field must hold the row's text and cursor.
inline void playMultiTapOwnCharacterRow(QLineEdit *field, const std::function<void(int)> &advance,
                                        const std::function<void(quint32)> &press)
{
    QFETCH(QString, start);
    QFETCH(int, cursor);
    QFETCH(QVector<quint32>, keys);
    QFETCH(QVector<int>, pauses);
    QFETCH(QString, text);
    QFETCH(int, cursorAfter);
    field->setText(start);
    field->setCursorPosition(cursor);
    for (int i = 0; i < keys.size(); ++i) {
        advance(pauses.at(i));
        press(keys.at(i));
    }
    QCOMPARE(field->text(), text);
    QCOMPARE(field->cursorPosition(), cursorAfter);
}

#endif
