#include "portfields.h"

#include "settingtext.h"
#include "trace.h"

#include <QCoreApplication>
#include <QLineEdit>

bool checkPortFields(const QList<QLineEdit *> &fields, bool emptyAllowed)
{
    for (QLineEdit *edit : fields) {
        if (emptyAllowed && edit->text().isEmpty())
            continue;
        if (portValue(edit->text()) == 0) {
            TRACE_W(1, "") << QCoreApplication::translate("PortFields", "Port %1 is outside 1 to 65535")
                                  .arg(edit->text()).toUtf8();
            edit->setFocus();
            edit->selectAll();
            return false;
        }
    }
    return true;
}
