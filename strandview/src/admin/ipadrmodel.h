#ifndef IPADRMODEL_H
#define IPADRMODEL_H

#include <QPixmap>
#include <QSqlQueryModel>

// Every column of Urls for the URL list. The Selected column shows no text,
// only the mark of the default URL.
class IpAdrModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    explicit IpAdrModel(QObject *parent = nullptr);
    ~IpAdrModel() override;

    // Reloads every URL, or with a filter those whose address contains it
    // (a bound value; "%" and "_" match only themselves). False after a
    // database error, which leaves the model empty.
    bool refresh(const QString &filter);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QPixmap selectedPixmap;
};

#endif
