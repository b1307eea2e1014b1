#include "databaselocation.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>

namespace Kelda {

namespace {
const QString kUrlForm = QStringLiteral("postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME");
}

QString DatabaseLocation::displayName() const
{
    if (!isPostgres())
        return file;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(name);
}

bool DatabaseLocation::isPostgresUrl(const QString &text)
{
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

bool DatabaseLocation::parse(const QString &text, DatabaseLocation *location, QString *error)
{
    DatabaseLocation parsed;
    if (!isPostgresUrl(text)) {
        if (text.trimmed().isEmpty()) {
            *error = QStringLiteral("--db must not be empty");
            return false;
        }
        parsed.file = QDir::cleanPath(QDir(text).absolutePath());
        *location = parsed;
        return true;
    }
    const QUrl url(text, QUrl::StrictMode);
    const auto fail = [&](const QString &what) {
        *error = QStringLiteral("--db: %1 in \"%2\"; the form is %3")
                     .arg(what, url.toDisplayString(QUrl::RemovePassword), kUrlForm);
        return false;
    };
    if (!url.isValid())
        return fail(QStringLiteral("cannot read the URL (%1)").arg(url.errorString()));
    parsed.kind = Kind::Postgres;
    parsed.user = url.userName(QUrl::FullyDecoded);
    parsed.password = url.password(QUrl::FullyDecoded);
    parsed.host = url.host(QUrl::FullyDecoded);
    parsed.port = url.port(5432);
    parsed.name = url.path(QUrl::FullyDecoded).mid(1);
    const QUrlQuery query(url);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("host"))
            parsed.host = item.second;
        else
            return fail(QStringLiteral("unknown parameter \"%1\"").arg(item.first));
    }
    if (parsed.user.isEmpty())
        return fail(QStringLiteral("no user"));
    if (parsed.host.isEmpty())
        return fail(QStringLiteral("no host"));
    if (parsed.name.isEmpty() || parsed.name.contains(QLatin1Char('/')))
        return fail(QStringLiteral("no database name"));
    if (parsed.port <= 0 || parsed.port > 65535)
        return fail(QStringLiteral("bad port"));
    *location = parsed;
    return true;
}

} // namespace Kelda
