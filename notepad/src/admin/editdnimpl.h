#ifndef EDITDNIMPL_H
#define EDITDNIMPL_H

#include "ui_editordialog.h"

#include <QDialog>

class QSqlRecord;

// Adds (rec null) or edits one row of DirNumbers (Id, DN).
class EditDnImpl : public QDialog, public Ui::EditorDialog
{
    Q_OBJECT

public:
    EditDnImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *rec);
    ~EditDnImpl() override;

    // Asks, then deletes the number's row by its Id; its contacts stay.
    // True whenever the user said Yes, also when the statement failed.
    static bool DeleteRecord(const QSqlRecord *rec);

public slots:
    void slotOkButton();

private:
    bool ChangeData();

    bool editMode = true;
    int recordId = 0;
};

#endif
