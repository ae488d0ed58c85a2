#ifndef CONFIRMQUESTION_H
#define CONFIRMQUESTION_H

#include <QString>

#include <functional>

class QWidget;

// Asks a modal Yes/Cancel question titled "Question :"; true only for Yes.
// Without a display no one can answer, so the answer is the safe one (Cancel)
// unless an answerer is installed.
bool confirmQuestion(QWidget *parent, const QString &text);

// Answers every later question instead of a box (tests, scripted runs); an
// empty function restores the box.
using QuestionAnswerer = std::function<bool(const QString &text)>;
void setQuestionAnswerer(const QuestionAnswerer &answerer);
bool hasQuestionAnswerer();

#endif
