#ifndef EDITORANSWERS_H
#define EDITORANSWERS_H

#include "modaldialog.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include <functional>

// Helpers for the tests of an application's administration window, whose
// editors and question boxes run through the dialog runner. Header only: it
// needs the applications' framework.

// Fills an editor's fields before its OK is clicked.
using EditorFill = std::function<void(QDialog *)>;

// Answers every dialog and records its class name in shown: editors are
// filled by fill and get OK (Cancel when fill is empty), question boxes the
// given answer.
inline DialogRunner editorAnswers(QStringList *shown, const EditorFill &fill,
                                  QMessageBox::StandardButton answer = QMessageBox::Yes)
{
    return [=](QDialog *d) -> int {
        *shown << d->metaObject()->className();
        if (qobject_cast<QMessageBox *>(d))
            return answer;
        if (!fill)
            return QDialog::Rejected;
        fill(d);
        d->findChild<QPushButton *>("OkButton")->click();
        return d->result();
    };
}

// Puts text into the editor's line edit of that name.
inline EditorFill typeInto(const QString &field, const QString &text)
{
    return [=](QDialog *d) { d->findChild<QLineEdit *>(field)->setText(text); };
}

// The texts of one column of a model, row by row (none without a model).
inline QStringList column(const QAbstractItemModel *model, int column)
{
    QStringList values;
    for (int row = 0; model && row < model->rowCount(); ++row)
        values << model->index(row, column).data().toString();
    return values;
}

#endif
