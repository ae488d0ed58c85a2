/*
 * Colours text by running a list of patterns over each block. setMode() rebuilds that list for
 * text or binary input, and until its first call nothing is coloured.
 */
#include "highlighter.h"

Highlighter::Highlighter(QTextDocument *parent)
    : QSyntaxHighlighter(parent)
{
}

Highlighter::~Highlighter() = default;

// Only swaps the rules; text already shown keeps its colours until it is highlighted again. A rule
// stores a copy of its format, so colours are set before add().
void Highlighter::setMode(bool binary)
{
    m_Rules.clear();
    auto add = [this](const QString &pattern, const QTextCharFormat &format) {
        m_Rules.append({QRegExp(pattern, Qt::CaseSensitive, QRegExp::RegExp), format});
    };
    if (binary) {
        m_NonHexFormat.setForeground(Qt::red);
        // Marks whatever is not a two-digit hex byte: in "0A 1G F 123" only 0A stays plain.
        add(QStringLiteral(R"(\b[\S]{3,}\b)"), m_NonHexFormat);
        add(QStringLiteral(R"(\b[\S]\b)"), m_NonHexFormat);
        add(QStringLiteral(R"(\b[^0-9a-fA-F][\S]\b)"), m_NonHexFormat);
        add(QStringLiteral(R"(\b[\S][^0-9a-fA-F]\b)"), m_NonHexFormat);
        add(QStringLiteral(R"([\-\.,;:!?+|}\]"=<>~`@#$%\^&*()\\])"), m_NonHexFormat);
        return;
    }
    m_MethodFormat.setForeground(Qt::darkBlue);
    m_MethodFormat.setFontWeight(QFont::Bold);
    const char *methods[] = {"INVITE", "ACK", "BYE", "REGISTER", "REFER", "NOTIFY",
                             "CANCEL", "PRACK", "OPTIONS", "INFO", "SUBSCRIBE", "UPDATE"};
    for (const char *m : methods)
        add(QStringLiteral("\\b%1\\b").arg(QLatin1String(m)), m_MethodFormat);
    m_QuoteFormat.setForeground(Qt::darkGreen);
    // Greedy: the colour runs from the first quote to the last one in the block.
    add(QStringLiteral("\".*\""), m_QuoteFormat);
    m_AddressFormat.setFontWeight(QFont::Bold);
    m_AddressFormat.setForeground(Qt::blue);
    add(QStringLiteral(R"(\b([0-9]{1,3}\.){3}[0-9]{1,3}\b)"), m_AddressFormat);
    m_SipFormat.setFontWeight(QFont::Bold);
    m_SipFormat.setForeground(Qt::darkRed);
    add(QStringLiteral(R"(\bsip:([0-9]){1,}\b[^\.])"), m_SipFormat);
}

void Highlighter::highlightBlock(const QString &text)
{
    for (const ColourRule &rule : qAsConst(m_Rules)) {
        QRegExp expression(rule.regExp);
        int index = expression.indexIn(text);
        while (index >= 0) {
            const int length = expression.matchedLength();
            // An empty match would be found again at the same index and loop forever.
            if (length <= 0)
                break;
            // Later rules overwrite earlier ones where matches overlap.
            setFormat(index, length, rule.charFormat);
            index = expression.indexIn(text, index + length);
        }
    }
}
