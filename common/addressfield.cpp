#include "addressfield.h"

#include "settingtext.h"
#include "trace.h"

#include <QCoreApplication>
#include <QLineEdit>

bool checkAddressField(QLineEdit *edit)
{
    if (ipv4Value(edit->text()))
        return true;
    TRACE_W(1, "") << QCoreApplication::translate("AddressField", "Server address %1 is not four decimal numbers from 0 to 255")
                          .arg(edit->text()).toUtf8();
    edit->setFocus();
    edit->selectAll();
    return false;
}
