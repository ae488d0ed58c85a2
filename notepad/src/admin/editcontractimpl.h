#ifndef EDITCONTRACTIMPL_H
#define EDITCONTRACTIMPL_H

#include "ui_editordialog.h"

#include <QDialog>

class QSqlRecord;

// Adds (rec null) or edits one contact (Id, Dn_Id, Name, Phone) filed under
// the directory number Dn_rec (Id, DN). Without Dn_rec the constructor throws
// a QString ending in "Dn_rec is a NULL pointer".
class EditContractImpl : public QDialog, public Ui::EditorDialog
{
    Q_OBJECT

public:
    EditContractImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *Dn_rec, const QSqlRecord *rec);
    ~EditContractImpl() override;

    // Asks, then deletes the contact's row by its Id. True whenever the user
    // said Yes, also when the statement failed.
    static bool DeleteRecord(const QSqlRecord *rec);

public slots:
    void slotOkButton();

private:
    bool ChangeData();

    bool editMode = true;
    int recordId = 0;
    int dnId = 0;
};

#endif
