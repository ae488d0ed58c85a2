#ifndef PAGEGROUPSMODEL_H
#define PAGEGROUPSMODEL_H

#include <QPixmap>
#include <QSqlQueryModel>

// The paging groups of one directory number, read-only: Id, Name, Priority,
// Codec, Mode (of the number in that group), IPAddress, Port.
class PageGroupsModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    explicit PageGroupsModel(QObject *parent = nullptr);
    ~PageGroupsModel() override;

    // Reloads the groups of dn; false on a database error.
    bool refresh(const QString &dn);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QPixmap priorityIcon;
};

#endif
