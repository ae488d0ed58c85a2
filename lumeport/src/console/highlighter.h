#ifndef HIGHLIGHTER_H
#define HIGHLIGHTER_H

#include <QRegExp>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QVector>

// Colours the custom-message editor: SIP words, quotes, addresses and "sip:"
// numbers in text mode; what is no hexadecimal byte in binary mode.
class Highlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit Highlighter(QTextDocument *parent);
    ~Highlighter() override;

    void setMode(bool binary);

protected:
    void highlightBlock(const QString &text) override;

private:
    struct ColourRule
    {
        QRegExp regExp;
        QTextCharFormat charFormat;
    };
    QVector<ColourRule> m_Rules;
    QTextCharFormat m_MethodFormat;
    QTextCharFormat m_QuoteFormat;
    QTextCharFormat m_AddressFormat;
    QTextCharFormat m_SipFormat;
    QTextCharFormat m_NonHexFormat;
};

#endif
