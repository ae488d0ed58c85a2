#ifndef CATALOGCACHE_H
#define CATALOGCACHE_H

#include <QSqlError>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

// Reads of "local_db" that every phone of a model or group makes alike (its
// applications, its model's screen and default slide), kept between phones.
// Each phone record committed makes every other connection read the file's
// pages again, and a building's phones would read the same rows thousands of
// times over. What is kept is dropped once any connection but the phones'
// own writer has committed to the file (the console, another program): that
// writer's data version tells, as its own commits leave it unchanged, and it
// writes only phone records, which none of these reads touch.
class CatalogCache
{
public:
    using Rows = QVector<QVariantList>;

    // Runs statement with values bound in order, unless it ran with the same
    // values since the last commit of another connection: returns its rows,
    // each with the columns in the statement's order. False, with error set,
    // when it fails. In the main thread it always runs: there the writer is
    // the console's own connection.
    static bool select(const QString &statement, const QVariantList &values, Rows &rows,
                       QSqlError *error = nullptr);

    // Called in a reading thread once its rows are read, before they are
    // kept (tests hold a reader there while another commits).
    static std::function<void()> afterRead;

    // What is kept at most: past either, everything kept is dropped first.
    static constexpr int MaxEntries = 256;
    static constexpr qint64 MaxBytes = 16 * 1024 * 1024;
};

#endif
