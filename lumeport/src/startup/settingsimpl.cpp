#include "settingsimpl.h"

#include "portfields.h"
#include "programdir.h"
#include "xmldomparsercfg.h"

#include <QFile>

settingsImpl::settingsImpl(QWidget *parent, Qt::WindowFlags f)
    : QDialog(parent, f)
{
    setupUi(this);
    lineEdit_1->setText(SrvPort);
    lineEdit_2->setText(SSLSrvPort);
    lineEdit_3->setText(AppPort);
    lineEdit_4->setText(SSLAppPort);
    spinBox_2->setValue(stickyTimerInterval().toInt(nullptr, 10));
    // Shows why a port was refused, only then.
    infoLabel->hide();
}

void settingsImpl::accept()
{
    const bool fileExists = QFile::exists(programFile(QString::fromLatin1(XmlDomParserCfg::fileName())));
    const bool edited = lineEdit_1->isModified() || lineEdit_2->isModified()
        || lineEdit_3->isModified() || lineEdit_4->isModified();
    if (fileExists && !edited && spinBox_2->value() == stickyTimerInterval().toInt(nullptr, 10)) {
        reject();
        return;
    }

    // A port field that holds digits must name a real port; an empty one stays
    // allowed (it disables nothing here and counts as 0 at the next start).
    if (!checkPortFields({lineEdit_1, lineEdit_2, lineEdit_3, lineEdit_4}, infoLabel, true))
        return;

    SrvPort = lineEdit_1->text();
    SSLSrvPort = lineEdit_2->text();
    AppPort = lineEdit_3->text();
    SSLAppPort = lineEdit_4->text();
    setStickyTimerInterval(spinBox_2->cleanText());
    if (XmlDomParserCfg::saveSettings())
        QDialog::accept();
}
