#ifndef GROUPMODEL_H
#define GROUPMODEL_H

#include <QPixmap>
#include <QSqlQueryModel>

// The rows of Groups for the group list: Id, Name, Codec, Priority,
// Def_Group, IPAddress, Port. The codec is shown by name and a priority
// group by an icon.
class GroupsModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    explicit GroupsModel(QObject *parent = nullptr);
    ~GroupsModel() override;

    // Reloads every group, or with a name text the groups whose Name begins
    // with it; false after a database error (the model is then empty).
    bool refresh(const QString &nameText);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QPixmap priorityIcon;
};

#endif
