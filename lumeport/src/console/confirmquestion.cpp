/*
 * Asks a yes-or-no question through an installed answerer, else through a message box, and answers
 * no when there is neither an answerer nor a display.
 */
#include "confirmquestion.h"

#include "criticalbox.h"
#include "trace.h"

#include <QMessageBox>

namespace {
QuestionAnswerer &answerer()
{
    static QuestionAnswerer instance;
    return instance;
}
} // namespace

void setQuestionAnswerer(const QuestionAnswerer &a)
{
    answerer() = a;
}

bool hasQuestionAnswerer()
{
    return bool(answerer());
}

bool confirmQuestion(QWidget *parent, const QString &text)
{
    // The answerer comes before the display test, so it also works headless. Closing the box with
    // Escape counts as Cancel.
    if (answerer())
        return answerer()(text);
    if (isHeadless()) {
        TRACE(1, "") << "No display to confirm" << text << "- taken as Cancel";
        return false;
    }
    QMessageBox box(QMessageBox::Question, QMessageBox::tr("Question :"), text,
                    QMessageBox::Yes | QMessageBox::Cancel, parent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    return box.exec() == QMessageBox::Yes;
}
