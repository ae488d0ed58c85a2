#ifndef DNSMODEL_H
#define DNSMODEL_H

#include <QSqlQueryModel>

// The rows of DNs (Id, Group_Id, DN, Mode) of one paging group; the window
// sets its query. The mode is shown as text.
class DirNumModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    explicit DirNumModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};

#endif
