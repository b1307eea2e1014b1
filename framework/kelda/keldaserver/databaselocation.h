#pragma once

#include <QString>

namespace Kelda {

// Where the archive's metadata lives: an SQLite file of this server alone,
// or a PostgreSQL database that several servers may share. Read from the
// --db argument; parsing needs no database.
struct DatabaseLocation
{
    enum class Kind { Sqlite, Postgres };

    Kind kind = Kind::Sqlite;
    QString file; // SQLite: absolute path
    // PostgreSQL. host may be a socket folder (an absolute path).
    QString user;
    QString password;
    QString host;
    int port = 5432;
    QString name;

    bool isPostgres() const { return kind == Kind::Postgres; }
    // For messages and traces: never shows the password.
    QString displayName() const;

    // "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME[?host=SOCKETDIR]"
    // (also "postgres://"); anything else is an SQLite file path. Returns
    // false with *error set for a PostgreSQL URL that lacks a part.
    static bool parse(const QString &text, DatabaseLocation *location, QString *error);
    static bool isPostgresUrl(const QString &text);
};

} // namespace Kelda
