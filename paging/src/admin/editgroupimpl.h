#ifndef EDITGROUPIMPL_H
#define EDITGROUPIMPL_H

#include "ui_editordialog.h"

#include <QDialog>
#include <QHostAddress>
#include <QList>
#include <QStringList>

class QSqlRecord;

// Adds (rec null) or edits one paging group of Groups: name, priority, audio
// port, codec and the interface address the relay listens on. The record is
// a row of the group list: Id, Name, Codec, Priority, Def_Group, IPAddress, Port.
class EditGroupImpl : public QDialog, public Ui::EditorDialog
{
    Q_OBJECT

public:
    EditGroupImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *rec);
    ~EditGroupImpl() override;

    // Asks, then deletes the group's row by its Id; its numbers stay in DNs.
    // True whenever the user said Yes, also when the statement failed.
    static bool DeleteRecord(const QSqlRecord *rec);

    // The entries of the TLAN IP list after "0.0.0.0": the IPv4 addresses in
    // dotted form, except "127.0.0.1", in the order given.
    static QStringList interfaceAddresses(const QList<QHostAddress> &all);

public slots:
    void slotOkButton();

private:
    bool ChangeData();
    // The reason the form cannot be written, or empty.
    QString refusal() const;

    bool editMode = true;
    int recordId = 0;
};

#endif
