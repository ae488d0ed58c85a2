#ifndef EDITDNIMPL_H
#define EDITDNIMPL_H

#include "ui_editdndialog.h"

#include <QDialog>

class QSqlRecord;

// Adds (rec null) or edits one row of DNs: a single directory number, or a
// range of numbers from minDN to maxDN, that chooses the URL of Group_rec
// for a phone. The records are rows of the window's lists, every column in
// table order; the numbers are kept as the text typed.
class EditDnImpl : public QDialog, public Ui::EditDnDialog
{
    Q_OBJECT

public:
    // Throws a QString when Group_rec is null.
    EditDnImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *Group_rec, const QSqlRecord *rec);
    ~EditDnImpl() override;

    // Asks, then deletes the row by its Id. True whenever the user said Yes,
    // also when the statement failed.
    static bool DeleteRecord(const QSqlRecord *rec);

    bool editMode = true;
    int recordId = 0;
    int groupId = 0;

public slots:
    void slotOkButton();
    void slt_clicked(bool checked);
    void slt_textChanged(const QString &text);

private:
    bool ChangeData();
    void applyOkRule();
};

#endif
