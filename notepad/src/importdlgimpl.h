#ifndef IMPORTDLGIMPL_H
#define IMPORTDLGIMPL_H

#include "ui_importdlg.h"

#include <QDialog>

class QIODevice;

// Imports contacts from a text file, one "number;name;phone" record a line,
// filing each contact under its directory number and adding the numbers
// that do not exist yet. Malformed lines are reported and skipped.
class importDlgImpl : public QDialog, public Ui::ImportDlg
{
    Q_OBJECT

public:
    // Longest line read (bytes, line end included) and longest fields kept;
    // a longer line or field makes the line malformed, never truncated.
    static constexpr int MaxLineBytes = 4096;
    static constexpr int MaxDnLength = 33;
    static constexpr int MaxNameLength = 50;
    static constexpr int MaxPhoneLength = 33;

    importDlgImpl(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~importDlgImpl() override;

    // Files the contact of one line; false when the line was rejected or a
    // statement failed (trace lines tell which).
    bool AddContact(const QString &line);

public slots:
    void slt_OpenFile();
    void slt_OkButton();

private:
    enum LineKind { NoLine, TextLine, LongLine };
    static LineKind readLine(QIODevice &file, QString *line);

    QString currentDn;
};

#endif
