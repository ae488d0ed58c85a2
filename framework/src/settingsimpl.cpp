/*
 * Shows the server settings for editing and, on OK, checks them, copies them to the shared
 * variables and saves them.
 */
#include "settingsimpl.h"

#include "addressfield.h"
#include "portfields.h"
#include "xmldomparsercfg.h"

#include <QFile>

settingsImpl::settingsImpl(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setupUi(this);
    lineEdit_1->setText(SrvPort);
    lineEdit_2->setText(SSLSrvPort);
    lineEdit_3->setText(SrvIp);
    // Shows why a field was refused, only then.
    infoLabel->hide();
}

void settingsImpl::accept()
{
    // setText() clears the modified flag, so it tells of the user's typing alone. A missing
    // configuration file counts as a change, so OK creates it.
    const bool changed = !QFile::exists(XmlDomParserCfg::filePath()) || lineEdit_1->isModified()
        || lineEdit_2->isModified() || lineEdit_3->isModified();
    if (!changed) {
        reject();
        return;
    }

    if (!checkPortFields({lineEdit_1, lineEdit_2}, infoLabel) || !checkAddressField(lineEdit_3, infoLabel))
        return;

    // text() leaves out the mask's blank characters.
    SrvPort = lineEdit_1->text();
    SSLSrvPort = lineEdit_2->text();
    SrvIp = lineEdit_3->text();
    // The dialog stays open when saving fails.
    if (XmlDomParserCfg::saveSettings())
        QDialog::accept();
}
