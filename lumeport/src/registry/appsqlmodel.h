#ifndef APPSQLMODEL_H
#define APPSQLMODEL_H

#include <QSqlQueryModel>

// The applications register: every row of Applications ordered by AppId, with
// Yes/No flags and the icon shown as a picture. Read-only.
class AppSqlModel : public QSqlQueryModel
{
    Q_OBJECT
public:
    explicit AppSqlModel(QObject *parent = nullptr);
    ~AppSqlModel() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Reloads every row; false (and no rows) when the query fails.
    bool refresh();
};

#endif
