#ifndef EDITORANSWERS_H
#define EDITORANSWERS_H

#include "modaldialog.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTableView>
#include <QItemSelectionModel>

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

// How a list shows its columns: "hidden" or the width, column by column.
inline QString columnLayout(const QTableView *view)
{
    QStringList columns;
    for (int c = 0; view->model() && c < view->model()->columnCount(); ++c)
        columns << (view->isColumnHidden(c) ? QStringLiteral("hidden") : QString::number(view->columnWidth(c)));
    return columns.join(QLatin1Char(' '));
}

// The current row of a list, or -1 when it is not selected or not wholly
// in the visible part of the list.
inline int shownCurrentRow(const QTableView *view)
{
    const int row = view->currentIndex().row();
    if (row < 0 || !view->selectionModel()->isRowSelected(row, QModelIndex()))
        return -1;
    const int top = view->rowViewportPosition(row);
    if (top < 0 || top + view->rowHeight(row) > view->viewport()->height())
        return -1;
    return row;
}

#endif
