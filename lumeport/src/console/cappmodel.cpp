/*
 * Presents a map of connected applications as a four-column table with a row for each application.
 * setAppMap() replaces the map and the row count inside a model reset, and data() finds a row's
 * client through rowKey(). The map holds pointers the model does not own, so the clients must
 * outlive their stay in it.
 */
#include "cappmodel.h"

#include "cappclient.h"

#include <QHostAddress>
#include <QIcon>

CAppModel::CAppModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    m_Titles << tr("Start Time") << tr("Application ID") << tr("Peer") << tr("Application Name");
    m_ColumnCount = m_Titles.size();
}

int CAppModel::rowCount(const QModelIndex &) const
{
    return m_RowCount;
}

int CAppModel::columnCount(const QModelIndex &) const
{
    return m_ColumnCount;
}

void CAppModel::setAppMap(const QMap<int, CAppClient *> &map)
{
    beginResetModel();
    m_AppMap = map;
    m_RowCount = m_AppMap.size();
    endResetModel();
}

// QMap keeps its keys sorted, so row n is the n-th smallest id: with ids 3, 7 and 12, row 1 gives
// 7.
int CAppModel::rowKey(int row) const
{
    if (row < 0 || row >= m_AppMap.size())
        return 0;
    return (m_AppMap.constBegin() + row).key();
}

QVariant CAppModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(index.column() == 3 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    if (index.row() >= m_AppMap.size())
        return QVariant();
    const CAppClient *client = m_AppMap.value(rowKey(index.row()));
    if (!client)
        return QVariant();
    switch (index.column()) {
    case 0:
        return client->startTime;
    case 1:
        return client->AppId;
    case 2:
        return QHostAddress(client->peerAddress().toIPv4Address()).toString();
    case 3:
        return client->name;
    default:
        return QVariant();
    }
}

QVariant CAppModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QIcon icon(QStringLiteral(":/new/prefix1/img/services.png"));
    if (role == Qt::DisplayRole) {
        // Sections count from 0 and the row labels from 1.
        if (orientation == Qt::Vertical)
            return QString::number(section + 1);
        if (section >= 0 && section < m_Titles.size())
            return m_Titles.at(section);
    }
    if (role == Qt::DecorationRole && orientation == Qt::Vertical)
        return icon;
    return QAbstractTableModel::headerData(section, orientation, role);
}
