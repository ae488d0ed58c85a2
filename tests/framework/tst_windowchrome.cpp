/*
 * Checks what a program's main window does once the framework has taken it over: its place and
 * size, the row buttons, the connections label and the tray actions. Each test builds its own
 * Window, whose constructor creates the named children before it calls setupFramework(). The
 * program description set in initTestCase() is in force before the first Window exists. Settings
 * outlive a Window, and the geometry test depends on that by closing one and opening another.
 */
#include "appprogram.h"
#include "mainwdgtimpl.h"

#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {
class Session : public QWidget
{
public:
    explicit Session(QWidget *parent) : QWidget(parent, Qt::Window) { setAttribute(Qt::WA_DeleteOnClose); }
};

// A program window as a program builds it: its form first, then the framework.
class Window : public mainWdgtImpl
{
public:
    Window()
    {
        setWindowTitle(QStringLiteral("Notepad ver. 1.2"));
        auto *layout = new QVBoxLayout(this);
        view = new QTableView(this);
        view->setObjectName(QStringLiteral("DnView"));
        model = new QStandardItemModel(3, 1, this);
        view->setModel(model);
        layout->addWidget(view);
        for (const char *name : {"PriorButton", "NextButton", "MenuButton"}) {
            auto *b = new QToolButton(this);
            b->setObjectName(QLatin1String(name));
            layout->addWidget(b);
        }
        info = new QLabel(QStringLiteral("Connections amount is 0"), this);
        info->setObjectName(QStringLiteral("InfoLabel"));
        layout->addWidget(info);
        auto *exit = new QAction(QStringLiteral("Exit"), this);
        exit->setObjectName(QStringLiteral("actionExit"));
        connect(exit, &QAction::triggered, this, &QWidget::close);
        setupFramework();
    }
    QTableView *view;
    QStandardItemModel *model;
    QLabel *info;
    QAction *minimize() const { return minimizeAction; }
    QAction *maximize() const { return maximizeAction; }
    QAction *restore() const { return restoreAction; }
};
}

class tst_WindowChrome : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void geometryDefaultsAndSavedOnQuit();
    void navigation();
    void sessionCount();
    void trayActionsFollowVisibility();
};

void tst_WindowChrome::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // Starts from empty settings, so that the first window shows the default geometry and not
    // values left by an earlier run.
    QSettings(QStringLiteral("Varnholt"), QStringLiteral("Notepad")).clear();
    AppProgram program;
    program.fixedName = QStringLiteral("Notepad");
    program.upperList = QStringLiteral("DnView");
    // Session has no Q_OBJECT of its own, so qobject_cast could not tell it from a plain QWidget;
    // dynamic_cast can.
    program.isSession = [](const QObject *o) { return dynamic_cast<const Session *>(o) != nullptr; };
    setAppProgram(program);
}

void tst_WindowChrome::geometryDefaultsAndSavedOnQuit()
{
    {
        // The inner scope destroys this window before the next one is built, so the second can
        // only get its geometry from what was stored.
        Window w;
        QCOMPARE(w.pos(), QPoint(20, 20));
        QCOMPARE(w.size(), QSize(741, 570));
        w.move(60, 70);
        w.resize(600, 400);
        // Without a display the quit is not asked about: it happens.
        QVERIFY(w.close());
    }
    Window again;
    QCOMPARE(again.pos(), QPoint(60, 70));
    QCOMPARE(again.size(), QSize(600, 400));
}

void tst_WindowChrome::navigation()
{
    Window w;
    auto *next = w.findChild<QToolButton *>(QStringLiteral("NextButton"));
    auto *prior = w.findChild<QToolButton *>(QStringLiteral("PriorButton"));
    QCOMPARE(w.view->currentIndex().row(), -1);
    prior->click();
    QCOMPARE(w.view->currentIndex().row(), -1); // "Prior" without a current row does nothing
    next->click();
    QCOMPARE(w.view->currentIndex().row(), 0);
    // Three clicks from row 0 of a three-row model give 1, 2 and 2 again.
    next->click();
    next->click();
    next->click(); // past the last row: stays
    QCOMPARE(w.view->currentIndex().row(), 2);
    prior->click();
    QCOMPARE(w.view->currentIndex().row(), 1);
    QVERIFY(w.view->selectionModel()->isRowSelected(1, QModelIndex()));
    w.slt_Navigate(); // no sender: ignored
    QCOMPARE(w.view->currentIndex().row(), 1);
}

void tst_WindowChrome::sessionCount()
{
    Window w;
    new Session(&w);
    auto *second = new Session(&w);
    new QWidget(&w, Qt::Window); // not a session
    QCOMPARE(w.info->text(), QStringLiteral("Connections amount is 0"));
    // Creating the windows leaves the label alone; the count is made here and passes over the
    // plain QWidget.
    w.slt_timeout();
    QCOMPARE(w.info->text(), QStringLiteral("Connections amount is 2"));
    second->close();
    // A window with WA_DeleteOnClose is deleted through the event loop, so it may still be counted
    // just after close(). The comma expression counts afresh at each try until the deletion is
    // done.
    QTRY_COMPARE((w.slt_timeout(), w.info->text()), QStringLiteral("Connections amount is 1"));
}

void tst_WindowChrome::trayActionsFollowVisibility()
{
    Window w;
    w.setVisible(true);
    QVERIFY(w.minimize()->isEnabled());
    QVERIFY(w.maximize()->isEnabled());
    QVERIFY(!w.restore()->isEnabled());
    w.setVisible(false);
    QVERIFY(!w.minimize()->isEnabled());
    QVERIFY(w.maximize()->isEnabled());
    QVERIFY(w.restore()->isEnabled());
}

QTEST_MAIN(tst_WindowChrome)
#include "tst_windowchrome.moc"
