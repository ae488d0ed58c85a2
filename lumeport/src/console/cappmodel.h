#ifndef CAPPMODEL_H
#define CAPPMODEL_H

#include <QAbstractTableModel>
#include <QMap>
#include <QStringList>

class CAppClient;

// The connected applications: a copy of the applications registry, taken in
// the main thread whenever the registry changes, so the view needs no lock.
class CAppModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit CAppModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setAppMap(const QMap<int, CAppClient *> &map);
    // Application id of a row; 0 past the last row.
    int rowKey(int row) const;

private:
    int m_ColumnCount = 0;
    int m_RowCount = 0;
    QStringList m_Titles;
    QMap<int, CAppClient *> m_AppMap;
};

#endif
