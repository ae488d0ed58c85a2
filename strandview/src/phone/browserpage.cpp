#include "browserpage.h"

#include "trace.h"

#include <QApplication>
#include <QFocusEvent>
#include <QWebFrame>

BrowserPage::BrowserPage(const QString &sessionId, QObject *parent)
    : QWebPage(parent)
    , sessionId(sessionId)
{
}

bool BrowserPage::event(QEvent *event)
{
    // A popup (a list's choices) taking the focus is no move of the phone's:
    // the field stays the page's. A combo box's popup gives its list the
    // focus once more, with no popup reason, while it is open; another
    // session's popup is no business of this page's.
    if (event->type() == QEvent::FocusIn)
        popupTookFocus = false;
    const bool focusOut = event->type() == QEvent::FocusOut;
    if (focusOut && static_cast<QFocusEvent *>(event)->reason() == Qt::PopupFocusReason)
        popupTookFocus = true;
    else if (focusOut && !(popupTookFocus && QApplication::activePopupWidget())) {
        popupTookFocus = false;
        if (QWebFrame *frame = currentFrame())
            frame->evaluateJavaScript(QStringLiteral(
                "(function(e){if(e&&e!==document.body&&e!==document.documentElement)e.blur();})"
                "(document.activeElement)"));
    }
    return QWebPage::event(event);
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
