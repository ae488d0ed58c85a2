/*
 * Keeps a table view's columns and current row in order while its model is re-read. setColumns()
 * stores the layout, which setModel() and every modelReset apply again through layOutColumns().
 * The row picks go through fetchUpTo(), which reads rows until the wanted one exists, and end in
 * showCurrent(), which selects and scrolls.
 */
#include "recordlist.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QTableView>

RecordList::RecordList(QTableView *view)
    : QObject(view)
    , m_view(view)
{
}

void RecordList::setColumns(const QVector<int> &hidden, const QVector<QPair<int, int>> &widths)
{
    m_hidden = hidden;
    m_widths = widths;
    layOutColumns();
}

void RecordList::setModel(QAbstractItemModel *model)
{
    // The same model given again only has its columns laid out, so modelReset is not connected
    // twice.
    if (m_model != model) {
        if (m_model)
            disconnect(m_model, nullptr, this, nullptr);
        m_model = model;
        // Connected after the view's own headers, which rebuild their
        // sections on the same signal.
        if (m_view->model() != model)
            m_view->setModel(model);
        if (model)
            connect(model, &QAbstractItemModel::modelReset, this, &RecordList::layOutColumns);
    }
    layOutColumns();
}

void RecordList::layOutColumns()
{
    // While the view shows some other model, its columns are left alone.
    if (!m_model || m_view->model() != m_model)
        return;
    for (int column : qAsConst(m_hidden))
        m_view->setColumnHidden(column, true);
    for (const auto &width : qAsConst(m_widths))
        m_view->setColumnWidth(width.first, width.second);
}

bool RecordList::fetchUpTo(int row)
{
    QAbstractItemModel *model = m_view->model();
    if (!model || row < 0)
        return false;
    // Ends when the row has been read or the model has no more to give.
    while (row >= model->rowCount() && model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    return row < model->rowCount();
}

void RecordList::showCurrent()
{
    const QModelIndex current = m_view->currentIndex();
    if (!current.isValid())
        return;
    if (QItemSelectionModel *selection = m_view->selectionModel()) {
        if (!selection->isRowSelected(current.row(), QModelIndex()))
            selection->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // A re-read leaves the scroll range of the old rows until the view lays
    // itself out later; scrolling now would stop short of the row.
    m_view->doItemsLayout();
    m_view->scrollTo(current);
}

void RecordList::selectRow(int row)
{
    if (!fetchUpTo(row))
        return;
    m_view->selectRow(row);
    showCurrent();
}

void RecordList::selectLast()
{
    QAbstractItemModel *model = m_view->model();
    if (!model)
        return;
    // rowCount() counts the rows read so far, so the last row is known only once nothing is left
    // to fetch. An empty list then asks for row -1, which fetchUpTo() refuses.
    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    selectRow(model->rowCount() - 1);
}

void RecordList::makeCurrent(int row, int column)
{
    if (!fetchUpTo(row))
        return;
    m_view->setCurrentIndex(m_view->model()->index(row, column));
    showCurrent();
}

void RecordList::pickAfter(int rowMode, const QModelIndex &remembered)
{
    switch (rowMode) {
    case 0:
        selectLast();
        break;
    case 1:
        makeCurrent(remembered.row(), remembered.column());
        break;
    case 2:
        // After row 7 is deleted row 6 is selected; for row 0 the result is -1 and nothing is
        // picked.
        selectRow(remembered.row() - 1);
        break;
    default:
        break;
    }
}
