#ifndef MASTERDETAILLISTS_H
#define MASTERDETAILLISTS_H

#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

class QLineEdit;
class QModelIndex;
class QSqlQueryModel;
class QTableView;
class RecordList;

// Two lists of an administration window where the current row of the first
// (the master) picks the rows of the second (the detail): the notepad's
// numbers and their contacts, the paging groups and their numbers. Each list
// has its search field; the detail rows are read from one table by the
// master row's Id.
class MasterDetailLists : public QObject
{
    Q_OBJECT

public:
    // Where the detail rows of a master row come from.
    struct Detail
    {
        QString table;
        // The column holding the master row's Id.
        QString key;
        // The column whose beginning the detail search matches.
        QString searched;
        QString order;
        // Without a master row the key is bound as NULL rather than 0.
        bool noMasterIsNull = false;
        // Header texts (column, text) set on every read.
        QVector<QPair<int, QString>> headers;
    };
    struct List
    {
        QTableView *view;
        QSqlQueryModel *model;
        QLineEdit *search;
    };
    // Re-reads the master rows, all of them for an empty filter.
    using MasterRefresh = std::function<void(const QString &filter)>;

    MasterDetailLists(const List &master, MasterRefresh refresh, const List &detail, const Detail &source,
                      QObject *parent);

    RecordList *masterList() const { return m_masterList; }
    RecordList *detailList() const { return m_detailList; }

    // First read of the master list: its columns sized and laid out, the
    // first row current and the list focused.
    void init();
    // Lists the detail rows of the master row at index (none if invalid).
    void showDetailOf(const QModelIndex &index);
    void findMaster();
    void findDetail();
    // Re-read a list after a command and pick its current row (0 after an
    // addition, 1 after an edit, 2 after a deletion); nothing for any other
    // mode, or without the current row an edit or deletion needs.
    void reloadMaster(int rowMode);
    void reloadDetail(int rowMode);

private:
    QString masterFilter() const;
    void connectSelection();
    void disconnectSelection();
    // The detail rows shown only for a current master row.
    void followSelection();

    List m_master;
    List m_detail;
    MasterRefresh m_refresh;
    Detail m_source;
    RecordList *m_masterList;
    RecordList *m_detailList;
};

#endif
