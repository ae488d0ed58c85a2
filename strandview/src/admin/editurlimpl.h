#ifndef EDITURLIMPL_H
#define EDITURLIMPL_H

#include "ui_editordialog.h"

#include <QDialog>

class QSqlRecord;

// Adds (rec null) or edits one row of Urls: alias, home page, whether the
// phone's prime number is added to it, page scale, and where the browser
// toolbar sits and what it shows. The record is a row of the URL list, every
// column of Urls in table order.
class EditUrlImpl : public QDialog, public Ui::EditorDialog
{
    Q_OBJECT

public:
    EditUrlImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *rec);
    ~EditUrlImpl() override;

    // Asks, then deletes the URL's row by its Id; its numbers stay in DNs.
    // True whenever the user said Yes, also when the statement failed.
    static bool DeleteRecord(const QSqlRecord *rec);

    bool editMode = true;
    int recordId = 0;

public slots:
    void slotOkButton();
    // The Go button exists only together with the address line.
    void slt_stateChanged(int state);

private:
    bool ChangeData();
};

#endif
