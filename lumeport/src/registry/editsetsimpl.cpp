/*
 * Shows the phones of the model and moves those of its stored filter into the group picked in the
 * combo box, accepting the dialog only when UpdateGroup succeeds.
 */
#include "editsetsimpl.h"

#include "phonesqlmodel.h"
#include "trace.h"

EditSetsImpl::EditSetsImpl(QWidget *parent, Qt::WindowFlags flags, PhoneSqlModel *phones, QAbstractItemModel *groups)
    : QDialog(parent, flags)
    , m_PhoneModel(phones)
    , m_GroupModel(groups)
{
    if (!phones || !groups)
        throw false;
    setupUi(this);
    IPSetsView->setModel(m_PhoneModel);
    IPSetsView->resizeColumnsToContents();
    // Columns 0 and 6 are Id and UpdateTime in the SELECT of PhoneSqlModel::refresh.
    IPSetsView->setColumnHidden(0, true);
    IPSetsView->setColumnHidden(6, true);
    GroupsComboBox->setModel(m_GroupModel);
    GroupsComboBox->setModelColumn(1);
    connect(UpdateButton, &QPushButton::clicked, this, &EditSetsImpl::slt_UpdateButton);
    connect(IPSetsView, &QTableView::clicked, this, &EditSetsImpl::slt_EditIPSetsView);
}

EditSetsImpl::~EditSetsImpl()
{
    TRACE(0, "");
}

void EditSetsImpl::slt_UpdateButton()
{
    const int row = GroupsComboBox->currentIndex();
    // The combo box shows column 1; the key is in column 0 of the same row. With nothing chosen
    // the row is -1 and 0 is passed, which UpdateGroup refuses.
    const int groupId = row >= 0 ? m_GroupModel->index(row, 0).data().toInt() : 0;
    if (m_PhoneModel->UpdateGroup(groupId))
        accept();
}

void EditSetsImpl::slt_EditIPSetsView(const QModelIndex &)
{
    // The set is the filter's, not the clicked row: a click changes nothing.
}
