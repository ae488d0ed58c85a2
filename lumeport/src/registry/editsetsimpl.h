#ifndef EDITSETSIMPL_H
#define EDITSETSIMPL_H

#include "ui_editsets.h"

#include <QDialog>

class PhoneSqlModel;
class QAbstractItemModel;
class QModelIndex;

// Moves the phones of the phones model's stored filter into one group.
// The constructor throws false when a model is missing.
class EditSetsImpl : public QDialog, public Ui::SetsEditorDialog
{
    Q_OBJECT
public:
    EditSetsImpl(QWidget *parent, Qt::WindowFlags flags, PhoneSqlModel *phones, QAbstractItemModel *groups);
    ~EditSetsImpl() override;

public slots:
    void slt_UpdateButton();
    void slt_EditIPSetsView(const QModelIndex &index);

private:
    PhoneSqlModel *m_PhoneModel;
    QAbstractItemModel *m_GroupModel;
};

#endif
