#ifndef RESTRSQLMODEL_H
#define RESTRSQLMODEL_H

#include <QSqlQueryModel>

// The phone models of one application with whether it may run on each.
class RestrSqlModel : public QSqlQueryModel
{
    Q_OBJECT
public:
    explicit RestrSqlModel(QObject *parent = nullptr);
    ~RestrSqlModel() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Reloads the rows of the application with the Applications.Id given.
    bool refresh(int id);
};

#endif
