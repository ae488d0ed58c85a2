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

    bool ChangeAppData();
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
};

#endif
