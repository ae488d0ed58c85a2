/*
 * Checks port fields in order and stops at the first bad one, so the label holds its reason and
 * later fields stay unchecked.
 */
#include "portfields.h"
#include "text8bit.h"

#include "settingtext.h"
#include "trace.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>

void refuseSettingField(QLineEdit *edit, QLabel *info, const QString &reason)
{
    TRACE_W(1, "") << to8Bit(reason);
    info->setText(reason);
    info->show();
    edit->setFocus();
    edit->selectAll();
}

bool checkPortFields(const QList<QLineEdit *> &fields, QLabel *info, bool emptyAllowed)
{
    for (QLineEdit *edit : fields) {
        // Has to precede the portValue check, where an empty field counts as no port.
        if (emptyAllowed && edit->text().isEmpty())
            continue;
        if (portValue(edit->text()) == 0) {
            refuseSettingField(edit, info,
                               QCoreApplication::translate("PortFields", "Port %1 is outside 1 to 65535").arg(edit->text()));
            return false;
        }
    }
    // Removes the reason an earlier refused attempt left showing.
    info->clear();
    info->hide();
    return true;
}
