#ifndef MODALANSWER_H
#define MODALANSWER_H

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <functional>

// Answers the next modal dialog of class T that the code under test runs with
// exec(): act gets it once it is the active modal widget and must close it
// (accept, reject, or a save that accepts). When no such dialog shows within
// the bound, or it is still open after act, every modal widget still open is
// rejected so that the caller's exec() returns, and failure() says what went
// wrong: the test fails at once instead of hanging. Header only.
//
//     ModalAnswer<EditAppImpl> answer([](EditAppImpl *editor) { ...; editor->slt_OkButton(); });
//     QTest::mouseClick(window.AddButton, Qt::LeftButton);
//     QVERIFY2(answer.answered(), answer.failure());
template <class T>
class ModalAnswer
{
public:
    explicit ModalAnswer(const std::function<void(T *)> &act, int timeoutMs = 10000)
        : m_act(act)
        , m_timeoutMs(timeoutMs)
    {
        m_clock.start();
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }
    ModalAnswer(const ModalAnswer &) = delete;
    ModalAnswer &operator=(const ModalAnswer &) = delete;

    // True once act has run on the dialog and the dialog closed.
    bool answered() const { return m_answered; }
    const char *failure() const { return m_failure.constData(); }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (T *dialog = qobject_cast<T *>(modal)) {
            m_timer.stop();
            QPointer<QWidget> guard(dialog);
            m_act(dialog);
            if (guard && guard->isVisible()) {
                m_failure = QByteArray(T::staticMetaObject.className()) + " was still open after the answer";
                closeModalWidgets();
                return;
            }
            m_answered = true;
            return;
        }
        if (m_clock.elapsed() < m_timeoutMs)
            return;
        m_timer.stop();
        m_failure = QByteArray("No ") + T::staticMetaObject.className() + " dialog opened within "
            + QByteArray::number(m_timeoutMs) + " ms";
        if (modal)
            m_failure += QByteArray("; the open modal widget was a ") + modal->metaObject()->className();
        closeModalWidgets();
    }

    static void closeModalWidgets()
    {
        for (int i = 0; i < 16; ++i) {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        }
    }

    std::function<void(T *)> m_act;
    int m_timeoutMs;
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_answered = false;
    QByteArray m_failure = "The dialog was not answered";
};

#endif
