/*
 * Judges the address text with ipv4Value, then either hides the info label or passes the field on
 * for refusal.
 */
#include "addressfield.h"

#include "portfields.h"
#include "settingtext.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>

bool checkAddressField(QLineEdit *edit, QLabel *info)
{
    if (ipv4Value(edit->text())) {
        // A reason left by an earlier refusal would otherwise stay visible after the address is
        // corrected.
        info->clear();
        info->hide();
        return true;
    }
    refuseSettingField(edit, info,
                       QCoreApplication::translate("AddressField",
                                                   "Server address %1 is not four decimal numbers from 0 to 255")
                           .arg(edit->text()));
    return false;
}
