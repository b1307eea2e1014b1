#include "serveroptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

namespace Kelda {

namespace {

const QString kExitCodesText = QStringLiteral(
    "\nExit codes:\n"
    "  0   stopped by SIGINT or SIGTERM after finishing its work\n"
    "  64  bad arguments\n"
    "  69  cannot listen on the address\n"
    "  70  cannot create the storage folders or open the database, or the database\n"
    "      holds a newer schema than this keldaserver knows\n"
    "\nSeveral keldaserver processes may serve one archive: give them one\n"
    "PostgreSQL database (--db postgresql://...) and one --base-path and --nas-path\n"
    "on a shared folder. The database must exist; its owner role is enough,\n"
    "the server creates its tables when they are missing.\n");

// Accepts decimal or 0x-prefixed hexadecimal.
bool parseUnsigned(const QString &text, quint32 *value)
{
    bool ok = false;
    const quint32 parsed = text.trimmed().toUInt(&ok, 0);
    if (ok)
        *value = parsed;
    return ok;
}

ServerOptions failure(ServerOptions options, const QString &error)
{
    options.action = ServerOptions::Action::Fail;
    options.error = error;
    return options;
}

} // namespace

bool parseListenAddress(const QString &text, QHostAddress *host, quint16 *port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QString hostText = text.left(colon);
    const QString portText = text.mid(colon + 1);
    if (hostText.startsWith(QLatin1Char('[')) && hostText.endsWith(QLatin1Char(']')))
        hostText = hostText.mid(1, hostText.size() - 2);
    bool ok = false;
    const uint number = portText.toUInt(&ok, 10);
    if (!ok || number > 65535)
        return false;
    QHostAddress address;
    if (hostText.isEmpty() || hostText == QLatin1String("*"))
        address = QHostAddress(QHostAddress::Any);
    else if (hostText == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(hostText))
        return false;
    *host = address;
    *port = quint16(number);
    return true;
}

QString ServerOptions::defaultBasePath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data.isEmpty() ? QDir::homePath() : data).filePath(QStringLiteral("keldaserver"));
}

ServerOptions ServerOptions::parse(const QStringList &arguments)
{
    ServerOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Kelda archive server: stores file groups below a base path, keeps their metadata in an "
        "SQLite or PostgreSQL database and answers Kelda clients over TCP."));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on; port 0 picks a free port (default 127.0.0.1:5223)."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption baseOption(
        QStringLiteral("base-path"),
        QStringLiteral("Storage root, created when missing (default %1).").arg(defaultBasePath()),
        QStringLiteral("DIR"));
    const QCommandLineOption dbOption(
        QStringLiteral("db"),
        QStringLiteral("SQLite database file (default BASE/keldaserver.sqlite), or a PostgreSQL database as "
                       "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME (a socket folder as ?host=DIR)."),
        QStringLiteral("FILE|URL"));
    const QCommandLineOption nasOption(QStringLiteral("nas-path"),
                                       QStringLiteral("Network storage folder for MoveToNas (default BASE/nas)."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption maxFrameOption(
        QStringLiteral("max-frame"),
        QStringLiteral("Largest accepted message in bytes; a larger one closes its connection (default %1).")
            .arg(DefaultMaxFrame),
        QStringLiteral("BYTES"));
    const QCommandLineOption traceOption(
        QStringLiteral("trace-mask"),
        QStringLiteral("Trace level mask, decimal or 0x hex: 0x20 failures, 0x40 every request "
                       "(default: KELDA_TRACE_MASK, else 0x20)."),
        QStringLiteral("MASK"));
    parser.addOptions({helpOption, versionOption, listenOption, baseOption, dbOption, nasOption, maxFrameOption,
                       traceOption});
    options.helpText = parser.helpText() + kExitCodesText;

    if (!parser.parse(arguments))
        return failure(options, parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return failure(options, QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
    if (parser.isSet(helpOption)) {
        options.action = Action::ShowHelp;
        return options;
    }
    if (parser.isSet(versionOption)) {
        options.action = Action::ShowVersion;
        return options;
    }
    if (parser.isSet(listenOption)
        && !parseListenAddress(parser.value(listenOption), &options.host, &options.port))
        return failure(options, QStringLiteral("--listen wants HOST:PORT with a numeric address, got \"%1\"")
                                    .arg(parser.value(listenOption)));
    if (parser.isSet(maxFrameOption)
        && (!parseUnsigned(parser.value(maxFrameOption), &options.maxFrame) || options.maxFrame == 0))
        return failure(options, QStringLiteral("--max-frame wants a positive number of bytes, got \"%1\"")
                                    .arg(parser.value(maxFrameOption)));
    if (parser.isSet(traceOption)) {
        if (!parseUnsigned(parser.value(traceOption), &options.traceMask))
            return failure(options, QStringLiteral("--trace-mask wants a decimal or 0x number, got \"%1\"")
                                        .arg(parser.value(traceOption)));
        options.hasTraceMask = true;
    }

    const QString base = parser.isSet(baseOption) ? parser.value(baseOption) : defaultBasePath();
    if (base.trimmed().isEmpty())
        return failure(options, QStringLiteral("--base-path must not be empty"));
    options.basePath = QDir::cleanPath(QDir(base).absolutePath());
    QString databaseError;
    if (!DatabaseLocation::parse(parser.isSet(dbOption)
                                     ? parser.value(dbOption)
                                     : QDir(options.basePath).filePath(QStringLiteral("keldaserver.sqlite")),
                                 &options.database, &databaseError))
        return failure(options, databaseError);
    options.nasPath = parser.isSet(nasOption) ? QDir::cleanPath(QDir(parser.value(nasOption)).absolutePath())
                                              : QDir(options.basePath).filePath(QStringLiteral("nas"));
    return options;
}

} // namespace Kelda
