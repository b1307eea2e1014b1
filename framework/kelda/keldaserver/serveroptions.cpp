#include "serveroptions.h"

#include "storageoptions.h"
#include "xmlseparator.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

#include <cmath>
#include <limits>
#include <vector>

namespace Kelda {

namespace {

const QString kHelpTail =
    QStringLiteral("\nCommands:\n"
                   "  audit     print the audit trail of an archive, also without a running server\n"
                   "            (keldaserver audit --help)\n"
                   "  backup    copy an SQLite archive, also while it is served, with a manifest\n"
                   "            of its files' digests (keldaserver backup --help)\n"
                   "  restore   check a backup against its manifest and put it in place\n"
                   "            (keldaserver restore --help)\n"
                   "\nExit codes:\n"
                   "  0   stopped by SIGINT or SIGTERM after finishing its work\n"
                   "  64  bad arguments, or a TLS file that cannot be used\n"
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

// Decimal or 0x hexadecimal, with an optional K, M or G (powers of 1024).
bool parseNumber(const QString &text, qint64 *value)
{
    QString digits = text.trimmed();
    qint64 unit = 1;
    const QChar last = digits.isEmpty() ? QChar() : digits.back().toUpper();
    const int shift = last == QLatin1Char('K') ? 10 : last == QLatin1Char('M') ? 20 : last == QLatin1Char('G') ? 30 : 0;
    if (shift != 0 && !digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        unit = qint64(1) << shift;
        digits.chop(1);
    }
    bool ok = false;
    const qint64 parsed = digits.toLongLong(&ok, 0);
    if (!ok || parsed < 0 || parsed > std::numeric_limits<qint64>::max() / unit)
        return false;
    *value = parsed * unit;
    return true;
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

bool parseLoopbackAddress(const QString &text, QHostAddress *host, quint16 *port)
{
    const QString trimmed = text.trimmed();
    const bool bare = !trimmed.contains(QLatin1Char(':'));
    if (bare || trimmed.startsWith(QLatin1Char(':'))) {
        bool ok = false;
        const uint number = (bare ? trimmed : trimmed.mid(1)).toUInt(&ok, 10);
        if (!ok || number > 65535)
            return false;
        *host = QHostAddress(QHostAddress::LocalHost);
        *port = quint16(number);
        return true;
    }
    return parseListenAddress(trimmed, host, port);
}

QString ServerOptions::defaultBasePath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data.isEmpty() ? QDir::homePath() : data).filePath(QStringLiteral("keldaserver"));
}

QString ServerOptions::defaultDatabaseFile(const QString &basePath)
{
    return QDir(basePath).filePath(QStringLiteral("keldaserver.sqlite"));
}

QString ServerOptions::defaultNasPath(const QString &basePath)
{
    return QDir(basePath).filePath(QStringLiteral("nas"));
}

QString ServerOptions::defaultExchangePath(const QString &basePath)
{
    return QDir(basePath).filePath(QStringLiteral("exchange"));
}

QString ServerOptions::defaultSpoolPath(const QString &basePath)
{
    return QDir(basePath).filePath(QStringLiteral("spool"));
}

namespace {

// A numeric limit: its option, the field it sets and the range it takes.
struct LimitOption
{
    const char *name;
    const char *valueName;
    const char *description; // %1: the default
    qint64 minimum;
    qint64 maximum;
    qint64 (*get)(const ServerOptions &);
    void (*set)(ServerOptions &, qint64);
};

#define KELDA_LIMIT(field, type)                                                                                       \
    [](const ServerOptions &o) { return qint64(o.field); }, [](ServerOptions &o, qint64 v) { o.field = type(v); }

const LimitOption kLimits[] = {
    {"max-frame", "BYTES",
     "Largest accepted message in bytes, also once expanded; a larger one closes its "
     "connection (default %1).",
     1, XmlSeparator::LargestMaxFrameLength, KELDA_LIMIT(maxFrame, quint32)},
    {"max-import-bytes", "BYTES", "Largest description file ImportArchive reads (default %1).", 1,
     std::numeric_limits<int>::max(), KELDA_LIMIT(maxImportBytes, qint64)},
    {"max-backlog", "BYTES",
     "Unsent answers above which a connection is not read until they drain "
     "(default %1).",
     1, std::numeric_limits<qint64>::max() / 4, KELDA_LIMIT(maxBacklog, qint64)},
    {"max-in-flight", "N",
     "Requests of one connection under way at once; further ones wait unread "
     "(default %1).",
     1, 1 << 20, KELDA_LIMIT(maxInFlight, int)},
    {"max-pending", "BYTES",
     "Bytes of unfinished messages held across all connections; beyond it the "
     "connections wait unread (default %1).",
     1, std::numeric_limits<qint64>::max() / 4, KELDA_LIMIT(maxPending, qint64)},
    {"frame-timeout", "SECONDS",
     "Time a message may take to arrive once begun; a slower one closes its "
     "connection (default %1).",
     1, 24 * 3600, KELDA_LIMIT(frameTimeoutSeconds, int)},
    {"max-connections", "N", "Connections served at once; one more is closed at once (default %1).", 1, 1 << 20,
     KELDA_LIMIT(maxConnections, int)},
    {"max-connections-per-address", "N", "Connections from one address at once (default %1).", 1, 1 << 20,
     KELDA_LIMIT(maxConnectionsPerAddress, int)},
    {"idle-timeout", "SECONDS",
     "A connection that sends nothing this long is closed; clients check theirs "
     "every 180 s (default %1).",
     1, 7 * 24 * 3600, KELDA_LIMIT(idleTimeoutSeconds, int)},
    {"max-elements", "N",
     "Elements and attributes a request may hold; a larger one is answered with code 57 "
     "(default %1).",
     16, 1 << 26, KELDA_LIMIT(maxElements, int)},
    {"max-spool", "BYTES",
     "Disk that large query answers waiting for their clients may take together; a query that finds no room is "
     "answered with code 19 (default %1).",
     1, std::numeric_limits<qint64>::max() / 4, KELDA_LIMIT(maxSpool, qint64)},
    {"max-answer", "BYTES", "Largest query answer; a larger one is answered with code 19 (default %1).", 1,
     XmlSeparator::LargestMaxFrameLength, KELDA_LIMIT(maxAnswer, qint64)},
};

#undef KELDA_LIMIT

// Bound of --verify-interval and --verify-rate: a century of hours, and far
// beyond any disk.
constexpr double MaxDecimalOption = 1e6;

} // namespace

ServerOptions ServerOptions::parse(const QStringList &arguments)
{
    ServerOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The Kelda archive server: stores file groups below a base path, keeps their metadata in an "
                       "SQLite or PostgreSQL database and answers Kelda clients over TCP."));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on; port 0 picks a free port (default 127.0.0.1:5223)."),
        QStringLiteral("HOST:PORT"));
    const StorageOptions storage(
        {QStringLiteral("Storage root, created when missing (default %1).").arg(defaultBasePath()),
         QStringLiteral("SQLite database file (default BASE/keldaserver.sqlite), or a PostgreSQL database as "
                        "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME (a socket folder as ?host=DIR)."),
         QStringLiteral("Network storage folder for MoveToNas (default BASE/nas)."),
         QStringLiteral("The only folder ExportArchive writes into and ImportArchive reads from; relative paths "
                        "in those requests are taken below it (default BASE/exchange).")},
        QStringLiteral("FILE|URL"));
    const QCommandLineOption spoolOption(
        QStringLiteral("spool-path"),
        QStringLiteral("Folder where large query answers wait for their clients, in files without names "
                       "(default BASE/spool)."),
        QStringLiteral("DIR"));
    const QCommandLineOption traceOption(QStringLiteral("trace-mask"),
                                         QStringLiteral(
                                             "Trace level mask, decimal or 0x hex: 0x20 failures, 0x40 every request "
                                             "(default: KELDA_TRACE_MASK, else 0x20)."),
                                         QStringLiteral("MASK"));
    const QCommandLineOption allowOption(
        QStringLiteral("allow"),
        QStringLiteral("Network clients may connect from, as ADDRESS/BITS; repeatable (default: loopback only, "
                       "127.0.0.0/8 and ::1). Others are closed at once."),
        QStringLiteral("CIDR"));
    const QCommandLineOption tlsCertOption(QStringLiteral("tls-cert"),
                                           QStringLiteral("PEM certificate (chain) of the server: speak TLS 1.2 or "
                                                          "later on the port."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption tlsKeyOption(QStringLiteral("tls-key"),
                                          QStringLiteral("PEM private key of --tls-cert, unencrypted."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption tlsClientCaOption(
        QStringLiteral("tls-client-ca"),
        QStringLiteral("PEM certificate of the authority that signs client certificates: clients must show one; "
                       "its common name is the user, and ownership rules apply."),
        QStringLiteral("FILE"));
    const QCommandLineOption adminOption(
        QStringLiteral("admin"),
        QStringLiteral("User (certificate name) who may delete, move and export any group and import; "
                       "repeatable."),
        QStringLiteral("USER"));
    const QCommandLineOption converterOption(
        QStringLiteral("converter"),
        QStringLiteral("User (certificate name) who may register as a converter; repeatable."), QStringLiteral("USER"));
    const QCommandLineOption metricsOption(
        QStringLiteral("metrics"),
        QStringLiteral("Serve GET /metrics (Prometheus text) and GET /healthz on this address; loopback when only "
                       "a port is given, port 0 picks a free one (default: off)."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption verifyIntervalOption(
        QStringLiteral("verify-interval"),
        QStringLiteral("Re-read every archived file in the background once in this many hours, a decimal number, "
                       "and record whether it still matches its digest; 0 switches the check off (default %1).")
            .arg(DefaultVerifyIntervalHours),
        QStringLiteral("HOURS"));
    const QCommandLineOption verifyRateOption(
        QStringLiteral("verify-rate"),
        QStringLiteral("Most MB (10^6 bytes) per second the background check reads, a decimal number; 0 reads as "
                       "fast as the disks go (default %1).")
            .arg(DefaultVerifyRateMBps),
        QStringLiteral("MB/s"));
    parser.addOptions({helpOption, versionOption, listenOption});
    storage.addTo(parser);
    parser.addOptions({spoolOption, traceOption, allowOption, tlsCertOption, tlsKeyOption, tlsClientCaOption,
                       adminOption, converterOption, metricsOption, verifyIntervalOption, verifyRateOption});
    std::vector<QCommandLineOption> limitOptions;
    for (const LimitOption &limit : kLimits) {
        limitOptions.emplace_back(QString::fromLatin1(limit.name),
                                  QString::fromLatin1(limit.description).arg(limit.get(options)),
                                  QString::fromLatin1(limit.valueName));
        parser.addOption(limitOptions.back());
    }
    options.helpText = parser.helpText() + kHelpTail;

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
    if (parser.isSet(listenOption) && !parseListenAddress(parser.value(listenOption), &options.host, &options.port))
        return failure(options,
                       QStringLiteral("--listen wants HOST:PORT with a numeric address, got \"%1\"")
                           .arg(parser.value(listenOption)));
    for (size_t i = 0; i < limitOptions.size(); ++i) {
        const LimitOption &limit = kLimits[i];
        if (!parser.isSet(limitOptions[i]))
            continue;
        const QString text = parser.value(limitOptions[i]);
        qint64 value = 0;
        if (!parseNumber(text, &value) || value < limit.minimum || value > limit.maximum)
            return failure(options,
                           QStringLiteral("--%1 wants a number from %2 to %3, got \"%4\"")
                               .arg(QString::fromLatin1(limit.name))
                               .arg(limit.minimum)
                               .arg(limit.maximum)
                               .arg(text));
        limit.set(options, value);
    }
    const auto decimal = [&](const QCommandLineOption &option, double *value) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        const double read = parser.value(option).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(read) || read < 0 || read > MaxDecimalOption)
            return false;
        *value = read;
        return true;
    };
    if (!decimal(verifyIntervalOption, &options.verifyIntervalHours))
        return failure(options,
                       QStringLiteral("--verify-interval wants a number of hours from 0 to %1, got \"%2\"")
                           .arg(MaxDecimalOption)
                           .arg(parser.value(verifyIntervalOption)));
    if (!decimal(verifyRateOption, &options.verifyRateMBps))
        return failure(options,
                       QStringLiteral("--verify-rate wants a number of MB/s from 0 to %1, got \"%2\"")
                           .arg(MaxDecimalOption)
                           .arg(parser.value(verifyRateOption)));
    if (parser.isSet(metricsOption) &&
        !parseLoopbackAddress(parser.value(metricsOption), &options.metricsHost, &options.metricsPort))
        return failure(options,
                       QStringLiteral("--metrics wants HOST:PORT or PORT with a numeric address, got \"%1\"")
                           .arg(parser.value(metricsOption)));
    options.metrics = parser.isSet(metricsOption);
    for (const QString &block : parser.values(allowOption)) {
        QString error;
        if (!options.allow.add(block, &error))
            return failure(options, error);
    }
    QString tlsError;
    if (!options.tls.load(parser.value(tlsCertOption), parser.value(tlsKeyOption), parser.value(tlsClientCaOption),
                          &tlsError))
        return failure(options, tlsError);
    options.admins = parser.values(adminOption);
    options.converters = parser.values(converterOption);
    if (parser.isSet(traceOption)) {
        if (!parseUnsigned(parser.value(traceOption), &options.traceMask))
            return failure(
                options,
                QStringLiteral("--trace-mask wants a decimal or 0x number, got \"%1\"").arg(parser.value(traceOption)));
        options.hasTraceMask = true;
    }

    const QString base = storage.givenBasePath(parser);
    if (base.trimmed().isEmpty())
        return failure(options, QStringLiteral("--base-path must not be empty"));
    options.basePath = StorageOptions::absolutePath(base);
    QString databaseError;
    if (!DatabaseLocation::parse(storage.database(parser, options.basePath), &options.database, &databaseError))
        return failure(options, databaseError);
    options.nasPath = storage.nasPath(parser, options.basePath);
    options.exchangePath = storage.exchangePath(parser, options.basePath);
    options.spoolPath = parser.isSet(spoolOption) ? StorageOptions::absolutePath(parser.value(spoolOption))
                                                  : defaultSpoolPath(options.basePath);
    return options;
}

} // namespace Kelda
