/*
 * Keeps the second table filled with the rows that belong to the current row of the first. A
 * change of the master's current row, a search or a reload ends in showDetailOf, which builds a
 * query from the m_source names, runs it under dbMutex and puts the result in the detail model.
 * Master rows come from the m_refresh callback instead. init() has to run first, since it attaches
 * the master model and makes the selection connection that the rest relies on.
 */
#include "masterdetaillists.h"

#include "database.h"
#include "recordlist.h"
#include "sqltext.h"
#include "text8bit.h"
#include "trace.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>

MasterDetailLists::MasterDetailLists(const List &master, MasterRefresh refresh, const List &detail,
                                     const Detail &source, QObject *parent)
    : QObject(parent)
    , m_master(master)
    , m_detail(detail)
    , m_refresh(std::move(refresh))
    , m_source(source)
    , m_masterList(new RecordList(master.view))
    , m_detailList(new RecordList(detail.view))
{
}

void MasterDetailLists::init()
{
    // Read before the model is attached, so that the columns exist when they are sized below.
    m_refresh(QString());
    m_masterList->setModel(m_master.model);
    m_master.view->resizeColumnsToContents();
    m_masterList->layOutColumns();
    // After setModel, which replaces the selection model.
    connectSelection();
    // Makes row 0 current, which emits currentRowChanged and so fills the detail list for the
    // first time; the connection must already be in place.
    m_master.view->selectRow(0);
    m_master.view->setFocus(Qt::OtherFocusReason);
}

void MasterDetailLists::connectSelection()
{
    // UniqueConnection keeps a repeated call from running showDetailOf twice per row change.
    if (QItemSelectionModel *selection = m_master.view->selectionModel())
        connect(selection, &QItemSelectionModel::currentRowChanged, this, &MasterDetailLists::showDetailOf,
                Qt::UniqueConnection);
}

void MasterDetailLists::disconnectSelection()
{
    if (QItemSelectionModel *selection = m_master.view->selectionModel())
        disconnect(selection, &QItemSelectionModel::currentRowChanged, this, &MasterDetailLists::showDetailOf);
}

QString MasterDetailLists::masterFilter() const
{
    const QString text = m_master.search->text();
    // Blanks alone count as no filter, but other text is passed untrimmed: " 12" keeps its leading
    // space.
    return text.trimmed().isEmpty() ? QString() : text;
}

void MasterDetailLists::followSelection()
{
    // A re-read clears the current row without a signal: with no master row
    // picked, the detail rows of the one current before must not stay listed.
    if (!m_master.view->currentIndex().isValid())
        showDetailOf(QModelIndex());
}

void MasterDetailLists::showDetailOf(const QModelIndex &index)
{
    // Column 0 of the master query must hold the Id.
    const int id = index.isValid() ? m_master.model->record(index.row()).value(0).toInt() : 0;
    const QString search = m_detail.search->text();
    const bool filtered = !search.trimmed().isEmpty();

    // Every way out below must call connectSelection() again, or later row changes would leave the
    // detail list stale.
    disconnectSelection();
    m_detail.model->clear();

    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    // Table and column names are the program's own, never input.
    QString sql = QStringLiteral("SELECT * FROM %1 WHERE %2 = :key").arg(m_source.table, m_source.key);
    if (filtered)
        sql += QStringLiteral(" AND %1 LIKE :search").arg(m_source.searched);
    sql += QStringLiteral(" ORDER BY ") + m_source.order;
    query.prepare(sql);
    // In SQL a comparison with NULL is never true, so a NULL key lists nothing, whereas 0 would
    // list rows whose key column holds 0.
    query.bindValue(QStringLiteral(":key"),
                    index.isValid() || !m_source.noMasterIsNull ? QVariant(id) : QVariant(QVariant::Int));
    if (filtered)
        query.bindValue(QStringLiteral(":search"), beginsWithPattern(search));
    {
        // Held over setQuery too, because the model fetches its first rows there.
        QMutexLocker lock(&dbMutex);
        query.exec();
        m_detail.model->setQuery(query);
    }

    if (m_detail.model->lastError().isValid()) {
        TRACE_W(1, "") << sqlFailureText(m_detail.model->lastError());
        TRACE_W(1, "") << to8Bit(QStringLiteral("Error of getting data from \"%1\" %2 = %3")
                                     .arg(m_source.table, m_source.key)
                                     .arg(id));
        connectSelection();
        return;
    }
    // Set again each time because clear() above drops the header texts.
    for (const auto &header : qAsConst(m_source.headers))
        m_detail.model->setHeaderData(header.first, Qt::Horizontal, header.second);
    m_detailList->setModel(m_detail.model);
    connectSelection();
    m_detail.view->setCurrentIndex(m_detail.model->index(0, 0));
    m_detail.view->selectRow(0);
}

void MasterDetailLists::findMaster()
{
    m_refresh(masterFilter());
    m_masterList->selectRow(0);
    followSelection();
}

void MasterDetailLists::findDetail()
{
    const QModelIndex current = m_master.view->currentIndex();
    if (current.isValid())
        showDetailOf(current);
}

void MasterDetailLists::reloadMaster(int rowMode)
{
    const QModelIndex remembered = m_master.view->currentIndex();
    // Mode 0 passes without a current row; modes 1 and 2 need one.
    if (rowMode < 0 || rowMode > 2 || (rowMode != 0 && !remembered.isValid()))
        return;
    m_refresh(masterFilter());
    m_masterList->pickAfter(rowMode, remembered);
    if (rowMode == 2)
        // Also when the current row did not change, and empty with none.
        showDetailOf(m_master.view->currentIndex());
    else
        followSelection();
}

void MasterDetailLists::reloadDetail(int rowMode)
{
    const QModelIndex masterIndex = m_master.view->currentIndex();
    if (!masterIndex.isValid() || rowMode < 0 || rowMode > 2)
        return;
    // Taken before showDetailOf, which moves the current row to the first.
    const QModelIndex remembered = m_detail.view->currentIndex();
    if (rowMode != 0 && !remembered.isValid())
        return;
    showDetailOf(masterIndex);
    m_detailList->pickAfter(rowMode, remembered);
}
