#ifndef IMPORTDLGIMPL_H
#define IMPORTDLGIMPL_H

#include "ui_importdlg.h"

#include <QDialog>
#include <QFile>
#include <QSqlQuery>
#include <QTimer>
#include <QVector>

class QIODevice;

// Imports contacts from a text file, one "number;name;phone" record a line,
// filing each contact under its directory number and adding the numbers
// that do not exist yet. Malformed lines are reported and skipped.
//
// The file is read and filed in slices from the dialog's event loop, each
// slice's lines in one transaction, so that the phones' sessions of this
// program keep running meanwhile; no transaction is open while the loop runs.
class importDlgImpl : public QDialog, public Ui::ImportDlg
{
    Q_OBJECT

public:
    // Longest line filed (bytes, its line end not counted); a longer line is
    // malformed, never truncated.
    static constexpr int MaxLineBytes = 4096;
    // Lines filed in one transaction: at most SliceLines, and no more once
    // SliceMs have passed; the event loop runs between two transactions.
    static constexpr int SliceLines = 2000;
    static constexpr int SliceMs = 50;
    // Pause between two steps: one pass of the event loop is not enough for
    // the phones' frames on a busy machine.
    static constexpr int PauseMs = 10;

    importDlgImpl(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~importDlgImpl() override;

    // Files the contact of one line, the file's line number given for the
    // warnings; false when the line was rejected or a statement failed
    // (trace lines tell which).
    bool AddContact(const QString &line, int number);

    // From OK with a readable file until the file has been filed to its end.
    bool isImporting() const { return phase != Idle; }

public slots:
    void slt_OpenFile();
    void slt_OkButton();
    // Cancel, Escape and closing the window end the dialog, except while an
    // import runs: it always goes on to the end of the file.
    void reject() override;

private slots:
    void slt_Step();

private:
    enum LineKind { NoLine, TextLine, LongLine };
    struct Line
    {
        LineKind kind;
        int number;
        QString text;
    };
    // altered: the line held bytes that are not text in the locale's
    // encoding; nul: it held NUL characters. Both are read as replacement
    // characters.
    static LineKind readLine(QIODevice &file, QString *line, bool *altered = nullptr, bool *nul = nullptr);
    void fileLine(const Line &line);
    void prepareStatements();
    void setImporting(bool on);
    void finish();

    QString currentDn;

    // The statements of a line, prepared once for all the lines.
    QSqlQuery lookupDn;
    QSqlQuery insertDn;
    QSqlQuery insertContact;
    bool prepared = false;

    enum Phase { Idle, Counting, Importing };
    Phase phase = Idle;
    QFile file;
    QTimer stepTimer;
    int lineCount = 0;  // counted: the progress bar's range
    int lineNumber = 0; // lines read, empty ones included
    int passed = 0;     // lines handed on
    int rejected = 0;
    int alteredLines = 0; // held bytes not valid in the locale's encoding
    int nulLines = 0;     // held NUL characters
};

#endif
