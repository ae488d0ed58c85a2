#ifndef RECORDLIST_H
#define RECORDLIST_H

#include <QObject>
#include <QPair>
#include <QVector>

class QAbstractItemModel;
class QModelIndex;
class QTableView;

// One list of an administration window: a table view over a query model
// that every search and command re-reads. A re-read resets the model, which
// shows every column again at its default width; the list lays its columns
// out anew after each one. The row a command picks is fetched when the
// model has not read it yet (rows arrive a batch at a time), made current,
// selected and scrolled into view.
class RecordList : public QObject
{
    Q_OBJECT

public:
    explicit RecordList(QTableView *view);

    // The columns the window hides and the widths (column, pixels) it gives
    // the others; in force from now on, through every re-read.
    void setColumns(const QVector<int> &hidden, const QVector<QPair<int, int>> &widths);

    // Shows model in the view, once; the columns are laid out at once.
    void setModel(QAbstractItemModel *model);
    // Hides the columns and sets the widths again (after sizing to contents).
    void layOutColumns();

    // Row picks after a re-read, as the windows' reloads make them: "select"
    // makes the whole row current and selected (nothing outside the list),
    // "make current" puts the current index back at a remembered position.
    void selectRow(int row);
    void selectLast();
    void makeCurrent(int row, int column);

    // After a command's re-read: 0 (addition) selects the last row, 1 (edit)
    // makes the remembered position current again, 2 (deletion) selects the
    // row above it; any other mode picks nothing.
    void pickAfter(int rowMode, const QModelIndex &remembered);

private:
    bool fetchUpTo(int row);
    void showCurrent();

    QTableView *m_view;
    QAbstractItemModel *m_model = nullptr;
    QVector<int> m_hidden;
    QVector<QPair<int, int>> m_widths;
};

#endif
