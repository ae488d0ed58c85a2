/*
 * Shows help pages in a window of its own, restoring its place and size when built and saving them
 * when destroyed. With several windows open, the one destroyed last decides what is stored.
 */
#include "helpwindowimpl.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTextDocument>
#include <QUrl>

helpWindowImpl::helpWindowImpl(const QString &path, const QString &page, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    QSettings settings(QStringLiteral("Varnholt"), QStringLiteral("Lumeport"));
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_GroupLeader);
    // Connected before setSource() so that the first page sets the title too.
    connect(textBrowser_1, &QTextBrowser::sourceChanged, this, &helpWindowImpl::updateWindowTitle);
    // Pages installed next to the program come first; the built-in pages
    // serve when none are installed.
    textBrowser_1->setSearchPaths({path, QStringLiteral(":/doc/en"), QStringLiteral(":/images")});
    textBrowser_1->setSource(QUrl(page));
    move(settings.value(QStringLiteral("helpwinPos"), QPoint(20, 20)).toPoint());
    resize(settings.value(QStringLiteral("helpwinSize"), QSize(741, 570)).toSize());
}

helpWindowImpl::~helpWindowImpl()
{
    QSettings settings(QStringLiteral("Varnholt"), QStringLiteral("Lumeport"));
    settings.setValue(QStringLiteral("helpwinPos"), pos());
    settings.setValue(QStringLiteral("helpwinSize"), size());
}

// The window has no parent and deletes itself on close, so the returned pointer is valid only
// until then and must not be deleted by the caller.
helpWindowImpl *helpWindowImpl::showHelp(const QString &page)
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/doc/en/");
    auto *window = new helpWindowImpl(path, page);
    window->show();
    return window;
}

void helpWindowImpl::updateWindowTitle()
{
    setWindowTitle(tr("Help:  %1").arg(textBrowser_1->document()->metaInformation(QTextDocument::DocumentTitle)));
}
