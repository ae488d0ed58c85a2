/*
 * Checks the colour and weight that Highlighter gives to single characters. formats_data()
 * supplies a mode, a text, a position and the expected look; formats() builds a fresh document for
 * each row, highlights it and reads one character back through formatAt(). With the mode flag
 * false the rows expect SIP words, addresses and quoted text to be coloured; with true they expect
 * text that is not clean hex pairs in red. The last test changes the mode on a single document.
 */
#include "highlighter.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

// What the message editor's colouring gives each character, in both modes.
class tst_Highlighter : public QObject
{
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
    void switchingModesDropsOldRules();

private:
    static QTextCharFormat formatAt(const QTextDocument &doc, int position);
};

// Highlighting lives in the block's layout, not in the document's own character formats, so it is
// read from there. Ranges count from the start of their block, hence the subtraction; where ranges
// overlap the later one wins, and an uncovered character yields an empty format.
QTextCharFormat tst_Highlighter::formatAt(const QTextDocument &doc, int position)
{
    const QTextBlock block = doc.findBlock(position);
    QTextCharFormat result;
    for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
        const int at = position - block.position();
        if (at >= range.start && at < range.start + range.length)
            result = range.format;
    }
    return result;
}

void tst_Highlighter::formats_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<QColor>("colour"); // invalid: no colour
    QTest::addColumn<bool>("bold");

    const QColor none;
    const QString sip = QStringLiteral("INVITE sip:1234 SIP/2.0 10.0.0.1");
    QTest::newRow("method") << false << sip << 0 << QColor(Qt::darkBlue) << true;
    QTest::newRow("sip number") << false << sip << 7 << QColor(Qt::darkRed) << true;
    // Position 15 is the blank behind "sip:1234" (7 to 14): the match includes it, which is why a
    // number at the line end or before a full stop stays plain in the rows below.
    QTest::newRow("blank after sip number") << false << sip << 15 << QColor(Qt::darkRed) << true;
    QTest::newRow("SIP/2.0") << false << sip << 16 << none << false;
    QTest::newRow("address") << false << sip << 31 << QColor(Qt::blue) << true;
    QTest::newRow("lower-case method") << false << "invite" << 0 << none << false;
    QTest::newRow("method inside a word") << false << "REINVITE" << 2 << none << false;
    QTest::newRow("method before colon") << false << "INVITE:" << 0 << QColor(Qt::darkBlue) << true;
    QTest::newRow("sip at line end") << false << "to sip:1234" << 3 << none << false;
    QTest::newRow("sip before full stop") << false << "sip:12.5" << 0 << none << false;
    QTest::newRow("five numbers: first four") << false << "1.2.3.4.5" << 6 << QColor(Qt::blue) << true;
    QTest::newRow("five numbers: fifth") << false << "1.2.3.4.5" << 8 << none << false;
    QTest::newRow("no range test") << false << "999.999.999.999" << 0 << QColor(Qt::blue) << true;
    // The green run reaches from the first quote to the last, so the x at 6 is green although it
    // stands outside both pairs. At 9 the address format replaces the green.
    const QString quoted = QStringLiteral("\"BYE\" x \"10.0.0.1\"");
    QTest::newRow("method in quotes") << false << quoted << 1 << QColor(Qt::darkGreen) << false;
    QTest::newRow("between two quotes") << false << quoted << 6 << QColor(Qt::darkGreen) << false;
    QTest::newRow("address in quotes") << false << quoted << 9 << QColor(Qt::blue) << true;

    QTest::newRow("hex bytes") << true << "0A ff 1B" << 3 << none << false;
    QTest::newRow("0G") << true << "0G" << 0 << QColor(Qt::red) << false;
    QTest::newRow("G0") << true << "G0" << 1 << QColor(Qt::red) << false;
    QTest::newRow("three digits") << true << "ABC" << 1 << QColor(Qt::red) << false;
    QTest::newRow("lone digit") << true << "00 A 11" << 3 << QColor(Qt::red) << false;
    QTest::newRow("lone hyphen") << true << "00 - 11" << 3 << QColor(Qt::red) << false;
    QTest::newRow("0x1F") << true << "0x1F" << 3 << QColor(Qt::red) << false;
    QTest::newRow("comma run") << true << "0A,0B" << 0 << QColor(Qt::red) << false;
    QTest::newRow("lone bracket") << true << "00 [ 11" << 3 << none << false;
    QTest::newRow("lone slash") << true << "00 / 11" << 3 << none << false;
}

void tst_Highlighter::formats()
{
    QFETCH(bool, binary);
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(QColor, colour);
    QFETCH(bool, bold);

    QTextDocument doc;
    Highlighter highlighter(&doc);
    highlighter.setMode(binary);
    doc.setPlainText(text);
    // rehighlight() works at once, so the layout is filled before it is read, without waiting for
    // the event loop.
    highlighter.rehighlight();
    const QTextCharFormat format = formatAt(doc, position);
    if (colour.isValid())
        QCOMPARE(format.foreground().color(), colour);
    else
        QVERIFY(!format.hasProperty(QTextFormat::ForegroundBrush));
    QCOMPARE(format.fontWeight() == QFont::Bold, bold);
    QVERIFY(!format.hasProperty(QTextFormat::BackgroundBrush));
}

void tst_Highlighter::switchingModesDropsOldRules()
{
    QTextDocument doc;
    Highlighter highlighter(&doc);
    highlighter.setMode(true);
    doc.setPlainText(QStringLiteral("0G INVITE"));
    highlighter.rehighlight();
    QCOMPARE(formatAt(doc, 0).foreground().color(), QColor(Qt::red));
    // The text stays the same, so a red left at position 0 could only come from rules of the
    // earlier mode.
    highlighter.setMode(false);
    highlighter.rehighlight();
    QVERIFY(!formatAt(doc, 0).hasProperty(QTextFormat::ForegroundBrush));
    QCOMPARE(formatAt(doc, 3).foreground().color(), QColor(Qt::darkBlue));
}

// The class is declared in a .cpp, so moc's output has to be included here as well.
QTEST_MAIN(tst_Highlighter)
#include "tst_highlighter.moc"
