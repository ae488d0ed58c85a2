#ifndef MULTITAPCASES_H
#define MULTITAPCASES_H

#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtTest>

#include <functional>

// Cases every phone screen that types by multi-tap must pass. The field
// starts with a text and a cursor position; each key comes a number of
// seconds after the one before. A line edit's cycle replaces the character
// it typed wherever that now stands; a page's field only while the caret
// stands right after it: where the two differ a row says both. groups are
// the program's letter groups of keys 0 to 9. With fields, every case is
// a row for each of them, its name in the column "field".
inline void addMultiTapRows(const QStringList &groups, const QStringList &fields = QStringList())
{
    QTest::addColumn<QString>("field");
    const quint32 two = '2', one = '1', star = 0xffaa, left = 0xff51, right = 0xff53, backSpace = 0xff08, keypad0 = 0xffb0,
                  keypad9 = 0xffb9;
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QVector<quint32>>("keys");
    QTest::addColumn<QVector<int>>("pauses");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursorAfter");
    QTest::addColumn<QString>("pageText");
    QTest::addColumn<int>("pageCursorAfter");
    // The character of a key's group that the given press of a cycle types.
    const auto c = [&](int digit, int press) {
        const QString &group = groups.at(digit);
        return QString(group.at((press - 1) % group.size()));
    };
    const auto row = [&fields](const char *name, const char *start, int cursor, QVector<quint32> keys,
                               QVector<int> pauses, const QString &text, int cursorAfter, const QString &pageText,
                               int pageCursorAfter) {
        for (const QString &field : fields.isEmpty() ? QStringList{QString()} : fields) {
            const QByteArray tag = field.isEmpty() ? QByteArray(name) : (field + ": " + name).toUtf8();
            QTest::newRow(tag.constData()) << field << QString(start) << cursor << keys << pauses << text
                                           << cursorAfter << pageText << pageCursorAfter;
        }
    };
    row("a star typed in between stays", "", 0, {two, star, two}, {0, 1, 1}, c(2, 2) + "*", 1, "2*" + c(2, 2), 3);
    row("cursor moved to the start", "", 0, {two, left, two}, {0, 0, 1}, c(2, 2), 1, c(2, 2) + "2", 1);
    row("its character erased: the next one is added", "X", 0, {two, backSpace, two}, {0, 0, 1}, c(2, 2) + "X", 1,
        c(2, 2) + "X", 1);
    row("another character in its place stays", "", 0, {two, backSpace, star, two}, {0, 0, 0, 1}, "*" + c(2, 2), 2,
        "*" + c(2, 2), 2);
    row("the cursor stepped past a like character", "2", 0, {two, right, two}, {0, 0, 1}, c(2, 2) + "2", 1,
        "22" + c(2, 2), 3);
    row("amid other text, the cursor moved away", "BOB", 1, {two, left, left, two, two}, {0, 0, 0, 1, 1},
        "B" + c(2, 3) + "OB", 2, c(2, 3) + "B2OB", 1);
    row("a clock gone back ends the cycle", "", 0, {two, two}, {0, -1}, "22", 2, "22", 2);
    row("keypad 9 cycles", "", 0, {keypad9, keypad9}, {0, 1}, c(9, 2), 1, c(9, 2), 1);
    row("keypad 0 cycles", "", 0, {keypad0, keypad0}, {0, 1}, c(0, 2), 1, c(0, 2), 1);
    // Whatever its group refuses, the user's text is never erased.
    row("twelve presses of 1 after the user's text", "hello", 5, QVector<quint32>(12, one), QVector<int>(12, 0),
        "hello" + c(1, 12), 6, "hello" + c(1, 12), 6);
}

// A field the cases type into: how the test fills it and reads it back, and
// whether it is a page's field.
struct MultiTapField
{
    std::function<void(const QString &text, int cursor)> fill;
    std::function<QString()> text;
    std::function<int()> cursor;
    bool inPage = false;
    // The field changes what is typed to capitals.
    bool upperCases = false;
};

inline MultiTapField multiTapField(QLineEdit *edit)
{
    return {[edit](const QString &text, int cursor) {
                edit->setText(text);
                edit->setCursorPosition(cursor);
            },
            [edit] { return edit->text(); }, [edit] { return edit->cursorPosition(); }, false};
}

// Plays the current row in a field: each key after its pause, advance
// moving the program's clock on by that many seconds and press sending the
// key to the screen; then the field must hold the row's text and cursor.
inline void playMultiTapRow(const MultiTapField &field, const std::function<void(int)> &advance,
                            const std::function<void(quint32)> &press)
{
    QFETCH(QString, start);
    QFETCH(int, cursor);
    QFETCH(QVector<quint32>, keys);
    QFETCH(QVector<int>, pauses);
    QFETCH(QString, text);
    QFETCH(int, cursorAfter);
    QFETCH(QString, pageText);
    QFETCH(int, pageCursorAfter);
    field.fill(start, cursor);
    for (int i = 0; i < keys.size(); ++i) {
        advance(pauses.at(i));
        press(keys.at(i));
    }
    const QString expected = field.inPage ? pageText : text;
    QCOMPARE(field.text(), field.upperCases ? expected.toUpper() : expected);
    QCOMPARE(field.cursor(), field.inPage ? pageCursorAfter : cursorAfter);
}

#endif
