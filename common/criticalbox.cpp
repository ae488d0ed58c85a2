#include "criticalbox.h"

#include "text8bit.h"
#include "trace.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

bool isHeadless()
{
    const QString platform = QGuiApplication::platformName();
    return !qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void showCriticalBox(const QString &title, const QString &text, QWidget *parent)
{
    if (isHeadless()) {
        QString flat = text;
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        TRACE_W(0, "") << to8Bit(title + QStringLiteral(": ") + flat);
        return;
    }
    QMessageBox::critical(parent, title, text, QMessageBox::Cancel);
}
