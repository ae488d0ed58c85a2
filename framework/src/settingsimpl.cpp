#include "settingsimpl.h"

#include "trace.h"
#include "xmldomparsercfg.h"

#include <QFile>

settingsImpl::settingsImpl(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setupUi(this);
    lineEdit_1->setText(SrvPort);
    lineEdit_2->setText(SSLSrvPort);
    lineEdit_3->setText(SrvIp);
}

void settingsImpl::accept()
{
    const bool changed = !QFile::exists(XmlDomParserCfg::filePath()) || lineEdit_1->isModified()
        || lineEdit_2->isModified() || lineEdit_3->isModified();
    if (!changed) {
        reject();
        return;
    }

    // A port must name a real port; the mask alone lets 0 and 99999 through.
    for (QLineEdit *edit : {lineEdit_1, lineEdit_2}) {
        if (portValue(edit->text()) == 0) {
            TRACE_W(1, "") << tr("Port %1 is outside 1 to 65535").arg(edit->text()).toUtf8();
            edit->setFocus();
            edit->selectAll();
            return;
        }
    }

    // text() leaves out the mask's blank characters.
    SrvPort = lineEdit_1->text();
    SSLSrvPort = lineEdit_2->text();
    SrvIp = lineEdit_3->text();
    if (XmlDomParserCfg::saveSettings())
        QDialog::accept();
}
