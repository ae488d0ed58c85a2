#ifndef EDITDNIMPL_H
#define EDITDNIMPL_H

#include "ui_editordialog.h"

#include <QDialog>

class QSqlRecord;

// Adds (rec null) or edits one directory number of a paging group, a row of
// DNs (Id, Group_Id, DN, Mode). Group_rec is the group's row of the group
// list; only its Id is read.
class EditDnImpl : public QDialog, public Ui::EditorDialog
{
    Q_OBJECT

public:
    // Throws a QString when Group_rec is null.
    EditDnImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *Group_rec, const QSqlRecord *rec);
    ~EditDnImpl() override;

    // Asks, then deletes the number's row by its Id.
    // True whenever the user said Yes, also when the statement failed.
    static bool DeleteRecord(const QSqlRecord *rec);

public slots:
    void slotOkButton();

private:
    bool ChangeData();

    bool editMode = true;
    int recordId = 0;
    int groupId = 0;
};

#endif
