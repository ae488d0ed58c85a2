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

namespace {
// Whether the open popup is one of this page's (another session's popup is
// no business of its).
bool popupOf(const QWidget *view)
{
    for (const QWidget *w = QApplication::activePopupWidget(); w; w = w->parentWidget()) {
        if (w == view)
            return true;
    }
    return false;
}
}

bool BrowserPage::event(QEvent *event)
{
    // A popup (a list's choices) taking the focus is no move of the phone's:
    // the field stays the page's. A combo box's popup gives its list the
    // focus once more, with no popup reason.
    if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason
        && !popupOf(view())) {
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
