/*
 * Copies the global settings into the fields when the dialog opens and back when it is confirmed.
 * Confirming first looks for a change, then checks the input, then assigns the globals and saves
 * them. The dialog closes as accepted only if the save succeeded.
 */
#include "svsettingsimpl.h"

#include "strandviewcfg.h"
#include "addressfield.h"
#include "portfields.h"
#include "xmldomparsercfg.h"

#include <QFile>

svSettingsImpl::svSettingsImpl(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setupUi(this);
    lineEdit_1->setText(SrvPort);
    lineEdit_2->setText(SSLSrvPort);
    lineEdit_7->setText(SrvIp);
    groupBox_1->setChecked(proxyMode == QLatin1String("on"));
    lineEdit_3->setText(proxyHostName);
    lineEdit_4->setText(proxyPort);
    lineEdit_5->setText(proxyUser);
    lineEdit_6->setText(proxyPassword);
    lineEdit_8->setText(ApplicationName);
    // Shows why a field was refused, only then.
    infoLabel->hide();
}

void svSettingsImpl::accept()
{
    // A stored mode other than "on" or "off", say "yes", shows as unchecked and differs from
    // "off", so confirming it saves "off".
    const QString mode = groupBox_1->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    bool edited = false;
    for (QLineEdit *edit : {lineEdit_1, lineEdit_2, lineEdit_3, lineEdit_4, lineEdit_5, lineEdit_6, lineEdit_7, lineEdit_8})
        edited = edited || edit->isModified();
    // setText leaves isModified false, so only typing counts as an edit. Without a settings file
    // even unchanged values are saved, which creates it.
    if (QFile::exists(XmlDomParserCfg::filePath()) && !edited && mode == proxyMode) {
        reject();
        return;
    }

    // Comes before the first assignment, so a refused field leaves every global as it was.
    if (!checkPortFields({lineEdit_1, lineEdit_2}, infoLabel) || !checkAddressField(lineEdit_7, infoLabel))
        return;

    SrvPort = lineEdit_1->text();
    SSLSrvPort = lineEdit_2->text();
    SrvIp = lineEdit_7->text();
    proxyHostName = lineEdit_3->text();
    proxyPort = lineEdit_4->text();
    proxyUser = lineEdit_5->text();
    proxyPassword = lineEdit_6->text();
    ApplicationName = lineEdit_8->text();
    proxyMode = mode;
    if (XmlDomParserCfg::saveSettings())
        QDialog::accept();
}
