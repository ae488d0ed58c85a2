/*
 * Drives the settings dialog through its widgets and checks what reaches the global settings and
 * lumeport.xml. Before each test, init() fills the settings with fixed values and saves them to a
 * fresh temporary folder, so a dialog built afterwards starts out matching the file. The tests
 * then edit fields, press a button and read back the dialog result, the globals and sometimes the
 * file. Expected warnings have to be announced before the click that causes them.
 */
#include "programdir.h"
#include "settingsimpl.h"
#include "xmldomparsercfg.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_SettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fieldsShowHeldValues();
    void unchangedSaveRejects();
    void unchangedSaveWithoutFileWrites();
    void retypedDigitsCountAsChange();
    void spinChangeDetected();
    void clampedStickyCountsAsChange();
    void portOutOfRangeRefused();
    void cancelStoresNothing();

private:
    // Owns the folder on disk: resetting the pointer deletes the previous test's folder and its
    // contents.
    QScopedPointer<QTemporaryDir> m_dir;
};

void tst_SettingsDialog::init()
{
    m_dir.reset(new QTemporaryDir);
    setProgramDir(m_dir->path());
    SrvPort = QStringLiteral("44443");
    AppPort = QStringLiteral("44444");
    SSLSrvPort = QStringLiteral("443");
    SSLAppPort = QStringLiteral("444");
    setStickyTimerInterval(QStringLiteral("30"));
    // Saved last, so the file holds the values set above. Without a file, a save with no edits
    // would be accepted instead of rejected.
    QVERIFY(XmlDomParserCfg::saveSettings());
}

void tst_SettingsDialog::cleanup()
{
    setProgramDir(QString());
}

void tst_SettingsDialog::fieldsShowHeldValues()
{
    settingsImpl dialog;
    dialog.show();
    // A child of a hidden window is never visible, so this check means something only after
    // show().
    QVERIFY(!dialog.infoLabel->isVisible());
    QCOMPARE(dialog.lineEdit_1->text(), QStringLiteral("44443"));
    QCOMPARE(dialog.lineEdit_2->text(), QStringLiteral("443"));
    QCOMPARE(dialog.lineEdit_3->text(), QStringLiteral("44444"));
    QCOMPARE(dialog.lineEdit_4->text(), QStringLiteral("444"));
    QCOMPARE(dialog.spinBox_2->value(), 30);
    QCOMPARE(dialog.spinBox_2->suffix(), QStringLiteral("  sec"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings :"));
    // Filling the field from code must leave it unmodified, because typing alone is enough to make
    // a save count as a change.
    QVERIFY(!dialog.lineEdit_1->isModified());
}

void tst_SettingsDialog::unchangedSaveRejects()
{
    settingsImpl dialog;
    dialog.show();
    // Neither result: only an explicit reject makes it Rejected.
    dialog.setResult(-1);
    // Taken before the click, so that a rewrite with identical content would still show up as a
    // newer time.
    const QDateTime before = QFileInfo(m_dir->filePath(QStringLiteral("lumeport.xml"))).lastModified();
    dialog.SaveButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(QFileInfo(m_dir->filePath(QStringLiteral("lumeport.xml"))).lastModified(), before);
}

void tst_SettingsDialog::unchangedSaveWithoutFileWrites()
{
    // The file goes before the dialog is built. No value is edited, yet the save must be accepted
    // because there is nothing on disk.
    QFile::remove(m_dir->filePath(QStringLiteral("lumeport.xml")));
    settingsImpl dialog;
    dialog.SaveButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("lumeport.xml"))));
}

// The field ends with the same 44443 it started with, and the save is still accepted: the edit
// counts, not a difference in value.
void tst_SettingsDialog::retypedDigitsCountAsChange()
{
    settingsImpl dialog;
    dialog.show();
    dialog.lineEdit_1->selectAll();
    QTest::keyClicks(dialog.lineEdit_1, QStringLiteral("44443"));
    dialog.SaveButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(SrvPort, QStringLiteral("44443"));
}

void tst_SettingsDialog::spinChangeDetected()
{
    settingsImpl dialog;
    // Set from code rather than by typing, so the change from 30 to 120 has to be noticed through
    // the value.
    dialog.spinBox_2->setValue(120);
    dialog.SaveButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(stickyTimerInterval(), QStringLiteral("120"));
    QFile f(m_dir->filePath(QStringLiteral("lumeport.xml")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("<entry term = \"StickyTimerInterval\">120</entry>"));
}

void tst_SettingsDialog::clampedStickyCountsAsChange()
{
    // Changes only the value in memory; the file still says 30. The spin box raises 5 to 10, and
    // that difference alone makes an untouched save accepted and stores 10.
    setStickyTimerInterval(QStringLiteral("5"));
    settingsImpl dialog;
    QCOMPARE(dialog.spinBox_2->value(), 10);
    dialog.SaveButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(stickyTimerInterval(), QStringLiteral("10"));
}

void tst_SettingsDialog::portOutOfRangeRefused()
{
    settingsImpl dialog;
    dialog.show();
    dialog.lineEdit_3->selectAll();
    QTest::keyClicks(dialog.lineEdit_3, QStringLiteral("70000"));
    // The message must be registered before the click. If it never arrives, the test fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Port 70000 is outside 1 to 65535")));
    dialog.SaveButton->click();
    QVERIFY(dialog.isVisible());
    QCOMPARE(AppPort, QStringLiteral("44444"));
    // The reason stands in the dialog, not only in the log.
    QVERIFY(dialog.infoLabel->isVisible());
    QCOMPARE(dialog.infoLabel->text(), QStringLiteral("Port 70000 is outside 1 to 65535"));
    // The refused text is left selected, so the user's next keystroke replaces it.
    QCOMPARE(dialog.lineEdit_3->selectedText(), QStringLiteral("70000"));

    // Mended, the save goes through and the reason is gone.
    dialog.lineEdit_3->selectAll();
    QTest::keyClicks(dialog.lineEdit_3, QStringLiteral("7000"));
    dialog.SaveButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(AppPort, QStringLiteral("7000"));
    QVERIFY(dialog.infoLabel->text().isEmpty());
}

void tst_SettingsDialog::cancelStoresNothing()
{
    settingsImpl dialog;
    dialog.show();
    dialog.lineEdit_1->selectAll();
    QTest::keyClicks(dialog.lineEdit_1, QStringLiteral("5000"));
    // Rejected is also the result a new dialog starts with, so a different value is set first to
    // prove that the button rejects.
    dialog.setResult(-1);
    dialog.cancelButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(SrvPort, QStringLiteral("44443"));
}

// The test class is declared in this source file, so its generated moc code has to be included
// after it.
QTEST_MAIN(tst_SettingsDialog)
#include "tst_settingsdialog.moc"
