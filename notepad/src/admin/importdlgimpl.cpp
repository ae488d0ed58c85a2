#include "importdlgimpl.h"

#include "database.h"
#include "modaldialog.h"
#include "sqltext.h"
#include "programdir.h"
#include "trace.h"

#include <QDir>
#include <QElapsedTimer>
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

bool execLocked(QSqlQuery &query)
{
    QMutexLocker lock(&dbMutex);
    return query.exec();
}

// A statement without values; a failure is traced.
bool execLocked(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    QMutexLocker lock(&dbMutex);
    if (query.exec(statement))
        return true;
    lock.unlock();
    TRACE_W(1, "") << statement << sqlFailureText(query.lastError());
    return false;
}
}

importDlgImpl::importDlgImpl(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setupUi(this);
    progressBar->hide();
    connect(pushButton_1, &QPushButton::clicked, this, &importDlgImpl::slt_OpenFile);
    connect(OkButton, &QPushButton::clicked, this, &importDlgImpl::slt_OkButton);
    // Each slice runs from the event loop, a pause after the one before.
    stepTimer.setSingleShot(true);
    stepTimer.setInterval(PauseMs);
    connect(&stepTimer, &QTimer::timeout, this, &importDlgImpl::slt_Step);
}

importDlgImpl::~importDlgImpl()
{
    // Only when the program ends the dialog's loop: the slices filed stay.
    if (isImporting())
        TRACE_W(1, "") << "Import of" << lineEdit_1->text() << "stopped after" << passed << "of" << lineCount << "lines";
}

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

importDlgImpl::LineKind importDlgImpl::readLine(QIODevice &file, QString *line, bool *altered, bool *nul)
{
    if (altered)
        *altered = false;
    if (nul)
        *nul = false;
    if (file.atEnd())
        return NoLine;
    // Room for the longest line and its CR LF: readLine keeps one byte of
    // the size it is given for a terminator of its own.
    QByteArray bytes = file.readLine(MaxLineBytes + 3);
    if (bytes.isEmpty())
        return NoLine;
    const bool ended = bytes.endsWith('\n');
    if (!ended && !file.atEnd()) {
        // Longer than any record: the rest of it is passed over unread.
        QByteArray rest;
        do
            rest = file.readLine(MaxLineBytes + 1);
        while (!rest.isEmpty() && !rest.endsWith('\n'));
        line->clear();
        return LongLine;
    }
    if (ended)
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.size() > MaxLineBytes) {
        line->clear();
        return LongLine;
    }
    // The locale's encoding decides; what is not text in it is kept as
    // replacement characters, but never without a word. Some codecs count
    // what they replace, the others are caught by reading the text back.
    const QTextCodec *codec = QTextCodec::codecForLocale();
    QTextCodec::ConverterState state;
    *line = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        // Read whole, so that a sequence cut short at the end is replaced too.
        *line = codec->toUnicode(bytes);
        if (altered)
            *altered = true;
    } else if (altered && line->contains(QChar::ReplacementCharacter)) {
        *altered = codec->fromUnicode(*line) != bytes;
    }
    // A NUL stored in a text ends it for SQLite's own functions and shows as
    // nothing in the window: it is filed as a replacement character too.
    if (line->contains(QChar(QChar::Null))) {
        line->replace(QChar(QChar::Null), QChar(QChar::ReplacementCharacter));
        if (nul)
            *nul = true;
    }
    return TextLine;
}

void importDlgImpl::slt_OkButton()
{
    if (isImporting())
        return;
    const QString path = lineEdit_1->text();
    if (path.isEmpty())
        return;
    file.setFileName(path);
    // A device or a pipe might never end: only a file is read.
    const QFileInfo info(path);
    const bool regular = !info.exists() || info.isFile();
    if (!regular || !file.open(QIODevice::ReadOnly)) {
        // Told by the check, not by the file's error: that one may be left
        // from an earlier attempt.
        const QString reason = regular ? file.errorString() : tr("Not a regular file");
        TRACE_W(1, "") << "Cannot read file" << path << reason;
        QMessageBox box(QMessageBox::Warning, tr("My Notepad"),
                        tr("Cannot read file %1:\n%2.").arg(path, reason), QMessageBox::Ok, this);
        runModalDialog(&box);
        return;
    }
    lineCount = lineNumber = passed = rejected = alteredLines = nulLines = 0;
    // Prepared afresh for every import, then used for each of its lines.
    prepared = false;
    setImporting(true);
    phase = Counting;
    stepTimer.start();
}

void importDlgImpl::setImporting(bool on)
{
    // Nothing may start a second import or change the file meanwhile.
    for (QWidget *w : {static_cast<QWidget *>(lineEdit_1), static_cast<QWidget *>(pushButton_1),
                       static_cast<QWidget *>(OkButton), static_cast<QWidget *>(CancelButton)})
        w->setEnabled(!on);
    if (!on)
        phase = Idle;
}

void importDlgImpl::reject()
{
    if (!isImporting())
        QDialog::reject();
}

void importDlgImpl::slt_Step()
{
    QString text;
    if (phase == Counting) {
        LineKind kind = NoLine;
        for (int n = 0; n < 20 * SliceLines && (kind = readLine(file, &text)) != NoLine; ++n) {
            if (kind == LongLine || !text.isEmpty())
                ++lineCount;
        }
        if (kind != NoLine) {
            stepTimer.start();
            return;
        }
        progressBar->setRange(0, lineCount);
        progressBar->setValue(0);
        progressBar->show();
        file.seek(0);
        phase = Importing;
    }

    // One transaction for the slice; each line between a savepoint and its
    // release. A failed statement leaves its line there (what the line wrote
    // before it stays) and the others go on. Should a failure have ended the
    // whole transaction, the release fails: the slice's lines are then filed
    // again one by one, every statement on its own, as without a transaction.
    const int passedBefore = passed;
    const int rejectedBefore = rejected;
    const bool began = execLocked(QStringLiteral("BEGIN IMMEDIATE"));
    // Counted from here, so that every slice files at least one line.
    QElapsedTimer spent;
    spent.start();
    bool kept = began;
    QVector<Line> slice;
    LineKind kind = NoLine;
    bool altered = false;
    bool nul = false;
    while (slice.size() < SliceLines && spent.elapsed() < SliceMs
           && (kind = readLine(file, &text, &altered, &nul)) != NoLine) {
        ++lineNumber;
        if (kind == TextLine && text.isEmpty())
            continue;
        if (altered) {
            ++alteredLines;
            TRACE_W(1, "") << "csv file encoding error: line" << lineNumber << "holds bytes not valid in"
                           << QTextCodec::codecForLocale()->name() << "(read as U+FFFD)";
        }
        if (nul) {
            ++nulLines;
            TRACE_W(1, "") << "csv file encoding error: line" << lineNumber << "holds NUL bytes (read as U+FFFD)";
        }
        slice.append({kind, lineNumber, text});
        if (began && !(kept = execLocked(QStringLiteral("SAVEPOINT importLine"))))
            break;
        fileLine(slice.last());
        if (began && !(kept = execLocked(QStringLiteral("RELEASE importLine"))))
            break;
    }
    if (began && !(kept && execLocked(QStringLiteral("COMMIT")))) {
        execLocked(QStringLiteral("ROLLBACK"));
        if (!slice.isEmpty()) {
            TRACE_W(1, "") << "Lines" << slice.first().number << "to" << slice.last().number
                           << "filed again one by one, without a transaction";
        }
        passed = passedBefore;
        rejected = rejectedBefore;
        for (const Line &line : qAsConst(slice))
            fileLine(line);
    }
    if (kind == NoLine)
        finish();
    else
        stepTimer.start();
}

void importDlgImpl::fileLine(const Line &line)
{
    bool filed = false;
    if (line.kind == TextLine)
        filed = AddContact(line.text, line.number);
    else
        TRACE_W(1, "") << "csv file format error: line" << line.number << "is longer than" << MaxLineBytes << "bytes";
    if (!filed)
        ++rejected;
    progressBar->setValue(++passed);
}

void importDlgImpl::finish()
{
    file.close();
    TRACE(1, "") << "Import of" << lineEdit_1->text() << ":" << passed - rejected << "of" << passed << "lines filed,"
                 << nulLines << "held NUL bytes," << alteredLines << "held bytes not valid in"
                 << QTextCodec::codecForLocale()->name();
    setImporting(false);
    accept();
}

void importDlgImpl::prepareStatements()
{
    const QSqlDatabase db = QSqlDatabase::database(QStringLiteral("local_db"));
    lookupDn = QSqlQuery(db);
    lookupDn.prepare(QStringLiteral("SELECT Id FROM DirNumbers WHERE  DN = :Dn"));
    insertDn = QSqlQuery(db);
    insertDn.prepare(QStringLiteral("INSERT INTO DirNumbers (DN) VALUES ( :Dn)"));
    insertContact = QSqlQuery(db);
    insertContact.prepare(QStringLiteral("INSERT INTO Contacts(Dn_Id, Name, Phone) VALUES (:Dn_Id,:Name, :Phone) "));
    prepared = true;
}

bool importDlgImpl::AddContact(const QString &line, int number)
{
    const QStringList parts = line.split(QLatin1Char(';'));
    const QString dn = parts.value(0).trimmed();
    const QString name = parts.value(1).trimmed();
    const QString phone = parts.value(2).trimmed();
    if (parts.size() != 3 || dn.isEmpty()) {
        TRACE_W(1, "") << "csv file format error: line" << number << line;
        return false;
    }
    currentDn = dn;
    if (!prepared)
        prepareStatements();

    // The lookup, with the row it found read and the statement reset.
    int dnId = 0;
    enum { Failed, Found, Absent };
    auto lookup = [this, &dnId] {
        lookupDn.bindValue(QStringLiteral(":Dn"), currentDn);
        if (!execLocked(lookupDn)) {
            TRACE_W(1, "") << sqlFailureText(lookupDn.lastError());
            return Failed;
        }
        const bool found = lookupDn.next();
        if (found)
            dnId = lookupDn.value(0).toInt();
        lookupDn.finish();
        return found ? Found : Absent;
    };

    int looked = lookup();
    if (looked == Failed)
        return false;
    if (looked == Absent) {
        insertDn.bindValue(QStringLiteral(":Dn"), currentDn);
        if (!execLocked(insertDn)) {
            TRACE_W(1, "") << sqlFailureText(insertDn.lastError());
            return false;
        }
        looked = lookup();
        if (looked == Failed)
            return false;
        if (looked == Absent) {
            TRACE(1, "") << "Unable to select data from DirNumbers";
            return false;
        }
    }

    insertContact.bindValue(QStringLiteral(":Dn_Id"), dnId);
    insertContact.bindValue(QStringLiteral(":Name"), textOrNull(name));
    insertContact.bindValue(QStringLiteral(":Phone"), textOrNull(phone));
    if (!execLocked(insertContact)) {
        TRACE_W(1, "") << sqlFailureText(insertContact.lastError());
        return false;
    }
    return true;
}
