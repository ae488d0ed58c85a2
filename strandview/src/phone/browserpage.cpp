#include "browserpage.h"

#include "trace.h"

BrowserPage::BrowserPage(const QString &sessionId, QObject *parent)
    : QWebPage(parent)
    , sessionId(sessionId)
{
}

void BrowserPage::javaScriptAlert(QWebFrame *, const QString &msg)
{
    TRACE(2, sessionId) << "Script alert:" << msg.left(200);
}

bool BrowserPage::javaScriptConfirm(QWebFrame *, const QString &msg)
{
    TRACE(2, sessionId) << "Script confirm, answered no:" << msg.left(200);
    return false;
}

bool BrowserPage::javaScriptPrompt(QWebFrame *, const QString &msg, const QString &, QString *)
{
    TRACE(2, sessionId) << "Script prompt, cancelled:" << msg.left(200);
    return false;
}
