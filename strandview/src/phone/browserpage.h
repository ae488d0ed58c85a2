#ifndef BROWSERPAGE_H
#define BROWSERPAGE_H

#include <QWebPage>

// The page of a browser session. A script's alert, confirm or prompt would
// open a modal box on this host's desktop, which the phone never shows and
// which, without a display, would stop the whole program: they are traced
// and answered at once instead.
//
// When its phone moves the focus off the page, the page's focused field is
// blurred and forgotten: the engine would otherwise focus it again when the
// page gets the focus back and blur it again when the tap that brought the
// focus back reaches another field, so the field would be told twice.
class BrowserPage : public QWebPage
{
    Q_OBJECT

public:
    BrowserPage(const QString &sessionId, QObject *parent = nullptr);

    bool event(QEvent *event) override;

protected:
    void javaScriptAlert(QWebFrame *frame, const QString &msg) override;
    bool javaScriptConfirm(QWebFrame *frame, const QString &msg) override;
    bool javaScriptPrompt(QWebFrame *frame, const QString &msg, const QString &defaultValue, QString *result) override;

private:
    QString sessionId;
    // A popup opened over this page took the focus and has not given it back.
    bool popupTookFocus = false;
};

#endif
