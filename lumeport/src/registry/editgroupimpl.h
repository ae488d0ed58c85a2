#ifndef EDITGROUPIMPL_H
#define EDITGROUPIMPL_H

#include "ui_editgroup.h"

#include <QDialog>

class QListWidgetItem;
class QSqlRecord;

// Creates an application group (null record) or edits one: its name and the
// applications its phones may run (PhoneRestrictions, rewritten whole).
class EditGroupImpl : public QDialog, public Ui::GroupEditorDialog
{
    Q_OBJECT
public:
    EditGroupImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *record);
    ~EditGroupImpl() override;

    // Writes the AppGroups row and, through ChangeRestData, its
    // PhoneRestrictions rows: one transaction under the database lock.
    bool ChangeAppData();
    // The PhoneRestrictions rows; runs inside ChangeAppData's transaction.
    bool ChangeRestData();
    static bool DeleteRecord(const QSqlRecord *record);

    int groupId() const { return m_GroupId; }

public slots:
    void slt_OkButton();
    void slt_textChanged(const QString &text);
    void slt_itemChanged(QListWidgetItem *item);

private:
    void applyOkRule();

    int m_EditMode = 0;
    int m_GroupId = 0;
    bool m_Saving = false;
};

#endif
