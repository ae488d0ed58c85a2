#ifndef PHONESQLMODEL_H
#define PHONESQLMODEL_H

#include "phonefilter.h"

#include <QSqlQueryModel>

class QSqlRecord;

// The registered phones (IPSets with their model's and group's names) under
// the filter of the last listing; the bulk operations act on that filter.
class PhoneSqlModel : public QSqlQueryModel
{
    Q_OBJECT
public:
    explicit PhoneSqlModel(QObject *parent = nullptr);
    ~PhoneSqlModel() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Stores the filter and lists the phones it selects.
    bool refresh(const PhoneFilter &filter);
    const PhoneFilter &filter() const { return m_Filter; }
    // After confirmation: every phone of the stored filter into the group.
    bool UpdateGroup(int groupId);
    // After confirmation: deletes every phone of the stored filter.
    bool DelRecords();
    // After confirmation: deletes the one phone of the record (0 Id, 1 hwid).
    static bool DelRecord(const QSqlRecord &record);

private:
    PhoneFilter m_Filter;
};

#endif
