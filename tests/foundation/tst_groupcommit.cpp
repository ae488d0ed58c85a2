#include "groupcommit.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

// Writes of many threads made at once: queued while the SQL lock is held
// elsewhere, they are written by one thread in one transaction, and each
// learns whether its own write was committed.
class tst_GroupCommit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writersQueuedTogetherShareOneCommit_data();
    void writersQueuedTogetherShareOneCommit();

private:
    QTemporaryDir m_dir;
    QSqlDatabase m_db;
    QStringList stored();
};

void tst_GroupCommit::init()
{
    QVERIFY(m_dir.isValid());
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("records"));
    m_db.setDatabaseName(m_dir.filePath(QStringLiteral("records.db")));
    QVERIFY(m_db.open());
    QSqlQuery q(m_db);
    QVERIFY(q.exec(QStringLiteral("PRAGMA foreign_keys = ON")));
    QVERIFY(q.exec(QStringLiteral("DROP TABLE IF EXISTS Records")));
    QVERIFY(q.exec(QStringLiteral("DROP TABLE IF EXISTS Owners")));
    QVERIFY(q.exec(QStringLiteral("CREATE TABLE Owners (Id INTEGER PRIMARY KEY)")));
    QVERIFY(q.exec(QStringLiteral("INSERT INTO Owners VALUES (1)")));
    // A missing owner is only found at the commit.
    QVERIFY(q.exec(QStringLiteral("CREATE TABLE Records (Name TEXT UNIQUE, Owner INTEGER "
                                  "REFERENCES Owners (Id) DEFERRABLE INITIALLY DEFERRED)")));
}

void tst_GroupCommit::cleanup()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("records"));
}

QStringList tst_GroupCommit::stored()
{
    QStringList names;
    QSqlQuery q(m_db);
    if (q.exec(QStringLiteral("SELECT Name FROM Records ORDER BY Name")))
        while (q.next())
            names.append(q.value(0).toString());
    return names;
}

using Results = QList<bool>;

void tst_GroupCommit::writersQueuedTogetherShareOneCommit_data()
{
    // Each writer's record as name:owner; what each is told; what is stored.
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<Results>("told");
    QTest::addColumn<QStringList>("kept");

    const QStringList six {"a:1", "b:1", "c:1", "d:1", "e:1", "f:1"};
    QTest::newRow("all written") << six << Results{true, true, true, true, true, true} << QStringList{"a", "b", "c", "d", "e", "f"};
    QTest::newRow("one statement fails, the others are kept")
        << QStringList{"a:1", "b:1", "a:1", "d:1"} << Results{true, true, false, true} << QStringList{"a", "b", "d"};
    QTest::newRow("the commit fails, none is kept")
        << QStringList{"a:1", "b:1", "c:9", "d:1"} << Results{false, false, false, false} << QStringList();
}

void tst_GroupCommit::writersQueuedTogetherShareOneCommit()
{
    QFETCH(QStringList, records);
    QFETCH(Results, told);
    QFETCH(QStringList, kept);

    QMutex sqlLock;
    GroupCommit group(&sqlLock, [this] { return m_db; });
    const int n = records.size();
    QVector<int> results(n, -1);
    QVector<std::thread::id> writtenBy(n);
    std::vector<std::thread> writers;
    {
        // Held as the console or another writer would: every writer comes
        // and waits meanwhile, the ones queued behind the first included.
        QMutexLocker held(&sqlLock);
        for (int i = 0; i < n; ++i) {
            // One after another, so that each is told in the order it came.
            writers.emplace_back([&, i] {
                results[i] = group.run([&, i](const QSqlDatabase &db) {
                    writtenBy[i] = std::this_thread::get_id();
                    QSqlQuery insert(db);
                    insert.prepare(QStringLiteral("INSERT INTO Records VALUES (?, ?)"));
                    insert.addBindValue(records.at(i).section(QLatin1Char(':'), 0, 0));
                    insert.addBindValue(records.at(i).section(QLatin1Char(':'), 1).toInt());
                    return insert.exec();
                });
            });
            QTRY_COMPARE_WITH_TIMEOUT(group.waiting(), i + 1, 30000);
        }
    }
    for (auto &w : writers)
        w.join();

    for (int i = 0; i < n; ++i) {
        QCOMPARE(results.at(i), int(told.at(i)));
        QCOMPARE(writtenBy.at(i), writtenBy.at(0)); // one batch
    }
    QCOMPARE(stored(), kept);
}

QTEST_GUILESS_MAIN(tst_GroupCommit)
#include "tst_groupcommit.moc"
