/*
 * Reads the chosen file twice when OK is pressed: the first pass counts the lines for the progress
 * bar, the second hands them one by one to AddContact. That finds or adds the directory number,
 * then inserts the contact under its Id. A rejected line is counted and passed over, and the
 * dialog is accepted at the end however many were rejected.
 */
#include "importdlgimpl.h"

#include "database.h"
#include "modaldialog.h"
#include "sqltext.h"
#include "programdir.h"
#include "trace.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextCodec>

namespace {
// The folder the file dialog opens in; one per program run, not saved.
QString lastDir;

// Holds dbMutex for the one statement only, so it is free again between the statements of a line.
bool execLocked(QSqlQuery &query)
{
    QMutexLocker lock(&dbMutex);
    return query.exec();
}
}

importDlgImpl::importDlgImpl(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setupUi(this);
    progressBar->hide();
    connect(pushButton_1, &QPushButton::clicked, this, &importDlgImpl::slt_OpenFile);
    connect(OkButton, &QPushButton::clicked, this, &importDlgImpl::slt_OkButton);
}

importDlgImpl::~importDlgImpl() = default;

void importDlgImpl::slt_OpenFile()
{
    if (lastDir.isEmpty()) {
        const QString csvDir = programDir() + QStringLiteral("/csv/");
        lastDir = QDir(csvDir).exists() ? csvDir : programDir();
    }
    QFileDialog dialog(this, tr("Open file :"), lastDir, tr("file (*.csv)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (runModalDialog(&dialog) != QDialog::Accepted)
        return;
    const QString fileName = dialog.selectedFiles().value(0);
    if (fileName.isEmpty())
        return;
    lastDir = QFileInfo(fileName).absolutePath();
    lineEdit_1->setText(fileName);
    lineEdit_1->setModified(true);
}

importDlgImpl::LineKind importDlgImpl::readLine(QIODevice &file, QString *line)
{
    if (file.atEnd())
        return NoLine;
    // One byte above the limit leaves room for the line feed: 4096 bytes and a line feed fit,
    // while 4096 bytes, a carriage return and a line feed come back cut and count as too long.
    QByteArray bytes = file.readLine(MaxLineBytes + 1);
    // An empty line still holds its line feed, so no bytes at all means the end or a failed read.
    if (bytes.isEmpty())
        return NoLine;
    if (!bytes.endsWith('\n') && !file.atEnd()) {
        // Longer than any record: the rest of it is passed over unread.
        QByteArray rest;
        // Reads on to the line feed, so that the next call starts on a new line and the line
        // numbers stay right.
        do
            rest = file.readLine(MaxLineBytes + 1);
        while (!rest.isEmpty() && !rest.endsWith('\n'));
        line->clear();
        return LongLine;
    }
    // Line feed first: only then is the carriage return of a two-byte line end the last byte.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    *line = QTextCodec::codecForLocale()->toUnicode(bytes);
    return TextLine;
}

void importDlgImpl::slt_OkButton()
{
    const QString path = lineEdit_1->text();
    if (path.isEmpty())
        return;
    QFile file(path);
    // A device or a pipe might never end: only a file is read.
    const QFileInfo info(path);
    // A missing path goes on to open(), whose failure gives the reason; an existing non-file is
    // not opened, so its error stays NoError and gets the text below.
    const bool opened = info.exists() && !info.isFile() ? false : file.open(QIODevice::ReadOnly);
    if (!opened) {
        const QString reason = file.error() == QFileDevice::NoError ? tr("Not a regular file") : file.errorString();
        TRACE_W(1, "") << "Cannot read file" << path << reason;
        QMessageBox box(QMessageBox::Warning, tr("My Notepad"),
                        tr("Cannot read file %1:\n%2.").arg(path, reason), QMessageBox::Ok, this);
        runModalDialog(&box);
        return;
    }

    QString line;
    int count = 0;
    // Counts just the lines that the second pass steps the bar for, long ones and those with text,
    // so the bar ends full.
    for (LineKind kind; (kind = readLine(file, &line)) != NoLine;) {
        if (kind == LongLine || !line.isEmpty())
            ++count;
    }
    progressBar->setRange(0, count);
    progressBar->setValue(0);
    progressBar->show();

    file.seek(0);
    int passed = 0;
    int rejected = 0;
    int lineNumber = 0;
    for (LineKind kind; (kind = readLine(file, &line)) != NoLine;) {
        // Counts empty lines too, so the traced number is the line's place in the file. Five
        // lines, one empty and one too long, end as 3 of 4 filed if the rest succeed.
        ++lineNumber;
        if (kind == LongLine) {
            TRACE_W(1, "") << "csv file format error: line" << lineNumber << "is longer than" << MaxLineBytes
                           << "bytes";
            ++rejected;
        } else if (line.isEmpty()) {
            continue;
        } else if (!AddContact(line)) {
            ++rejected;
        }
        progressBar->setValue(++passed);
    }
    file.close();
    TRACE(1, "") << "Import of" << path << ":" << passed - rejected << "of" << passed << "lines filed";
    accept();
}

bool importDlgImpl::AddContact(const QString &line)
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    // Empty parts are kept: 100;; has three and is filed without name and phone, while 100;Ann has
    // two and is rejected. A semicolon inside a name splits it as well.
    const QStringList parts = line.split(QLatin1Char(';'));
    const QString dn = parts.value(0).trimmed();
    const QString name = parts.value(1).trimmed();
    const QString phone = parts.value(2).trimmed();
    if (parts.size() != 3 || dn.isEmpty() || dn.size() > MaxDnLength || name.size() > MaxNameLength
        || phone.size() > MaxPhoneLength) {
        TRACE_W(1, "") << "csv file format error " << line;
        return false;
    }
    currentDn = dn;

    const QString lookup = QStringLiteral("SELECT Id FROM DirNumbers WHERE  DN = :Dn");
    query.prepare(lookup);
    query.bindValue(QStringLiteral(":Dn"), currentDn);
    if (!execLocked(query)) {
        TRACE_W(1, "") << sqlFailureText(query.lastError());
        return false;
    }
    // A new number is added, then looked up again for the Id the table gave it.
    if (!query.next()) {
        query.clear();
        query.prepare(QStringLiteral("INSERT INTO DirNumbers (DN) VALUES ( :Dn)"));
        query.bindValue(QStringLiteral(":Dn"), currentDn);
        if (!execLocked(query)) {
            TRACE_W(1, "") << sqlFailureText(query.lastError());
            return false;
        }
        query.clear();
        query.prepare(lookup);
        query.bindValue(QStringLiteral(":Dn"), currentDn);
        if (!execLocked(query)) {
            TRACE_W(1, "") << sqlFailureText(query.lastError());
            return false;
        }
        if (!query.next()) {
            TRACE(1, "") << "Unable to select data from DirNumbers";
            return false;
        }
    }
    const int dnId = query.value(0).toInt();

    // No equal contact is looked for, so a repeated line is inserted again unless the table
    // refuses it.
    query.clear();
    query.prepare(QStringLiteral("INSERT INTO Contacts(Dn_Id, Name, Phone) VALUES (:Dn_Id,:Name, :Phone) "));
    query.bindValue(QStringLiteral(":Dn_Id"), dnId);
    query.bindValue(QStringLiteral(":Name"), textOrNull(name));
    query.bindValue(QStringLiteral(":Phone"), textOrNull(phone));
    if (!execLocked(query)) {
        TRACE_W(1, "") << sqlFailureText(query.lastError());
        return false;
    }
    return true;
}
