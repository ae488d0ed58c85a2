#ifndef EDITAPPIMPL_H
#define EDITAPPIMPL_H

#include "ui_editapp.h"

#include <QByteArray>
#include <QDialog>

class QSqlRecord;

// Registers a new application (null record) or edits one row of
// Applications with its AppRestriction row per phone model. The constructor
// throws false when it cannot read what it needs.
class EditAppImpl : public QDialog, public Ui::AppEditorDialog
{
    Q_OBJECT
public:
    EditAppImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *record);
    ~EditAppImpl() override;

    // Writes the Applications row and, through ChangeRestData, its
    // AppRestriction rows: one transaction under the database lock.
    bool ChangeAppData();
    // The AppRestriction rows; runs inside ChangeAppData's transaction.
    bool ChangeRestData();
    // Asks, then deletes the Applications row of the record.
    static bool DeleteRecord(const QSqlRecord *record);

    int rowId() const { return m_RowId; }
    // Takes an icon file as if chosen in the file dialog: preview, path, size.
    void setIconFile(const QString &fileName);

public slots:
    void slt_OpenFile();
    void slt_OkButton();

private:
    void showIcon(const QByteArray &bytes, bool withPrefix);

    int m_EditMode = 0;
    int m_RowId = 0;
    int m_RecordAppId = 0;
    QByteArray m_IconData;
    bool m_IconChosen = false;
    bool m_Saving = false;
};

#endif
