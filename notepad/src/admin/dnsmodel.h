#ifndef DNSMODEL_H
#define DNSMODEL_H

#include <QSqlQueryModel>

// The rows of DirNumbers (Id, DN) for the directory-number list.
class DirNumModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    explicit DirNumModel(QObject *parent = nullptr);
    ~DirNumModel() override;

    // Reloads every row, or with a filter the rows whose DN begins with it;
    // false after a database error (the model is then empty).
    bool refresh(const QString &filter);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};

#endif
