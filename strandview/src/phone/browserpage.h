#ifndef BROWSERPAGE_H
#define BROWSERPAGE_H

#include <QWebPage>

// The page of a browser session. A script's alert, confirm or prompt would
// open a modal box on this host's desktop, which the phone never shows and
// which, without a display, would stop the whole program: they are traced
// and answered at once instead.
class BrowserPage : public QWebPage
{
    Q_OBJECT

public:
    BrowserPage(const QString &sessionId, QObject *parent = nullptr);

protected:
    void javaScriptAlert(QWebFrame *frame, const QString &msg) override;
    bool javaScriptConfirm(QWebFrame *frame, const QString &msg) override;
    bool javaScriptPrompt(QWebFrame *frame, const QString &msg, const QString &defaultValue, QString *result) override;

private:
    QString sessionId;
};

#endif
