// Measures the archive server as clients see it: operations per second with
// 1, 8 and 32 clients doing create, add, request, close and query, one
// request at a time and with whole sequences sent ahead; then the time to
// answer queries over 100,000 groups. Every change is committed to disk
// before its answer, as always. The metadata goes to SQLite, to a given
// PostgreSQL database, or to a throw-away PostgreSQL cluster, served by one
// server or by two sharing the database, the clients split between them.

#include "keldaxml.h"
#include "postgrescluster.h"
#include "replyparser.h"
#include "serverprocess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTextStream>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>

#include <memory>

#include <algorithm>
#include <atomic>
#include <thread>

#include <unistd.h>
#include <vector>

using namespace Kelda;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString newGuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray request(QLatin1String command, const QString &children)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"%1\"><s:Header>"
                          "<s:Version>1.0</s:Version><s:RequestId>%2</s:RequestId></s:Header><s:Body>"
                          "<m:%3 xmlns:m=\"%4\">%5</m:%3></s:Body></s:Envelope>\n")
        .arg(Ns::Envelope, newGuid(), command, Ns::Message, children)
        .toUtf8();
}

// One client connection, used from one thread with blocking waits.
class Connection
{
public:
    bool open(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return m_socket.waitForConnected(10000);
    }

    void send(const QByteArray &payload)
    {
        QByteArray frame(4, '\0');
        qToLittleEndian<quint32>(quint32(payload.size()), frame.data());
        m_socket.write(frame + payload);
    }

    QByteArray receive()
    {
        for (;;) {
            if (m_input.size() - m_offset >= 4) {
                const quint32 length = qFromLittleEndian<quint32>(m_input.constData() + m_offset);
                if (quint32(m_input.size() - m_offset) >= length + 4) {
                    const QByteArray payload = m_input.mid(m_offset + 4, int(length));
                    m_offset += int(length) + 4;
                    if (m_offset > (1 << 20)) {
                        m_input.remove(0, m_offset);
                        m_offset = 0;
                    }
                    return payload;
                }
            }
            m_socket.flush();
            if (!m_socket.waitForReadyRead(60000))
                return QByteArray();
            m_input += m_socket.readAll();
        }
    }

private:
    QTcpSocket m_socket;
    QByteArray m_input;
    int m_offset = 0;
};

struct Run
{
    std::atomic<int> failures{0};
    std::atomic<int> requests{0};
    QString basePath;
    // Client c talks to ports[c % ports.size()].
    std::vector<quint16> ports;
    std::vector<qint64> serverPids;
};

// Processor time a server process has used so far, in seconds: a figure
// that other load on the machine changes far less than the rates.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the parenthesised program name; utime and stime are
    // the 14th and 15th of the line.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Of all servers; a PostgreSQL server's own processes are not counted.
double serverCpuSeconds(const Run &run)
{
    double seconds = 0;
    for (qint64 pid : run.serverPids)
        seconds += processCpuSeconds(pid);
    return seconds;
}

bool succeeded(const QByteArray &reply)
{
    return reply.contains("<m:Error>0</m:Error>");
}

// One sequence as an application using the asynchronous calls makes it: the
// group's directory and file are made first, then the five requests leave
// together.
struct Sequence
{
    QString guid;
    QString name;
    QString identity;
};

Sequence prepare(Run &run, int client, int index)
{
    Sequence sequence{newGuid(), QStringLiteral("bench-%1-%2").arg(client).arg(index),
                      QStringLiteral("127.0.0.1|bench|user%1").arg(client)};
    const QString directory = QStringLiteral("%1/bench/%2").arg(run.basePath, sequence.guid);
    QDir().mkpath(directory);
    QFile file(directory + QStringLiteral("/data.bin"));
    if (file.open(QIODevice::WriteOnly))
        file.write("benchmark payload");
    return sequence;
}

QList<QByteArray> requests(const Run &run, const Sequence &s, bool withQuery)
{
    QList<QByteArray> list{
        request(Tag::CreateFileGroup,
                QStringLiteral("<m:Guid>%1</m:Guid><m:FileGroupName>%2</m:FileGroupName><m:FileType>1</m:FileType>"
                               "<m:UserName>bench</m:UserName><m:Path>%3/bench/%1</m:Path>")
                    .arg(s.guid, s.name, run.basePath)),
        request(
            Tag::AddFile,
            QStringLiteral("<m:Guid>%1</m:Guid><m:FileName>data.bin</m:FileName><m:FileId>1</m:FileId>").arg(s.guid)),
        request(Tag::RequestFile,
                QStringLiteral("<m:Guid>%1</m:Guid><m:FileId>1</m:FileId><m:WriteLock>true</m:WriteLock>"
                               "<m:UserName>%2</m:UserName>")
                    .arg(s.guid, s.identity)),
        request(Tag::CloseFile,
                QStringLiteral("<m:Guid>%1</m:Guid><m:FileId>-1</m:FileId><m:UserName>%2</m:UserName>")
                    .arg(s.guid, s.identity))};
    if (withQuery)
        list.append(request(Tag::QueryFileGroups,
                            QStringLiteral("<m:FileGroupNameSearchText>%1</m:FileGroupNameSearchText>").arg(s.name)));
    return list;
}

// window 0: one request at a time, as blocking calls go; otherwise that many
// sequences are sent before their answers are read.
void clientLoop(Run &run, int client, int sequences, int window, bool withQuery)
{
    Connection connection;
    if (!connection.open(run.ports[size_t(client) % run.ports.size()])) {
        run.failures += sequences;
        return;
    }
    int index = 0;
    while (index < sequences) {
        const int batch = window == 0 ? 1 : std::min(window, sequences - index);
        QList<QByteArray> pending;
        for (int i = 0; i < batch; ++i)
            pending += requests(run, prepare(run, client, index + i), withQuery);
        index += batch;
        if (window == 0) {
            for (const QByteArray &message : pending) {
                connection.send(message);
                if (!succeeded(connection.receive()))
                    ++run.failures;
            }
        } else {
            for (const QByteArray &message : pending)
                connection.send(message);
            for (int i = 0; i < pending.size(); ++i) {
                if (!succeeded(connection.receive()))
                    ++run.failures;
            }
        }
        run.requests += pending.size();
    }
}

void measure(Run &run, int clients, int sequences, int window, bool withQuery)
{
    run.failures = 0;
    run.requests = 0;
    const double cpuBefore = serverCpuSeconds(run);
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back(clientLoop, std::ref(run), c, sequences, window, withQuery);
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double cpu = serverCpuSeconds(run) - cpuBefore;
    const int total = clients * sequences;
    out() << QStringLiteral("  %1 clients, %2: %3 sequences/s, %4 requests/s, server CPU %5 us/request, %6 failed\n")
                 .arg(clients, 2)
                 .arg(window == 0 ? QStringLiteral("one request at a time")
                                  : QStringLiteral("%1 sequences ahead").arg(window))
                 .arg(total / seconds, 6, 'f', 0)
                 .arg(run.requests / seconds, 6, 'f', 0)
                 .arg(run.requests ? cpu * 1e6 / run.requests : 0.0, 4, 'f', 0)
                 .arg(run.failures.load());
    out().flush();
}

// Fills the archive with groups (no files) from several connections, each
// keeping many creations under way.
void populate(Run &run, int groups)
{
    constexpr int Loaders = 8;
    constexpr int Ahead = 500;
    std::vector<std::thread> threads;
    for (int loader = 0; loader < Loaders; ++loader) {
        threads.emplace_back([&run, loader, groups] {
            Connection connection;
            if (!connection.open(run.ports[size_t(loader) % run.ports.size()]))
                return;
            for (int done = loader; done < groups;) {
                int sent = 0;
                for (; sent < Ahead && done < groups; ++sent, done += Loaders) {
                    connection.send(request(
                        Tag::CreateFileGroup,
                        QStringLiteral("<m:Guid>%1</m:Guid><m:FileGroupName>group %2</m:FileGroupName>"
                                       "<m:FileType>%3</m:FileType><m:UserName>user%4</m:UserName>"
                                       "<m:Comment>comment %2</m:Comment><m:TeamMembership>team %4</m:TeamMembership>")
                            .arg(newGuid())
                            .arg(done)
                            .arg(done % 22 + 1)
                            .arg(done % 50)));
                }
                for (int i = 0; i < sent; ++i) {
                    if (!succeeded(connection.receive()))
                        ++run.failures;
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
}

void timeQuery(Run &run, const QString &label, const QString &children)
{
    Connection connection;
    if (!connection.open(run.ports.back()))
        return;
    std::vector<double> answer;
    std::vector<double> read;
    int rows = 0;
    qint64 bytes = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        connection.send(request(Tag::QueryFileGroups, children));
        const QByteArray reply = connection.receive();
        answer.push_back(timer.nsecsElapsed() / 1e6);
        const ParsedReply parsed = ParseReplyMessage(reply);
        read.push_back(timer.nsecsElapsed() / 1e6);
        const auto *table = std::get_if<TableResult>(&parsed.result);
        rows = table && table->columnCount > 0 ? table->table.size() / table->columnCount - 1 : -1;
        bytes = reply.size();
    }
    std::sort(answer.begin(), answer.end());
    std::sort(read.begin(), read.end());
    out() << QStringLiteral("  %1: %2 groups, %3 MB; answered in %4 ms, read by the client after %5 ms (median of 5)\n")
                 .arg(label)
                 .arg(rows)
                 .arg(bytes / 1e6, 0, 'f', 1)
                 .arg(answer[2], 0, 'f', 1)
                 .arg(read[2], 0, 'f', 1);
    out().flush();
}

// The whole measurement against running servers.
void benchmark(Run &run, int sequences, int groups)
{
    out() << "Create, add, request and close (4 requests), every change committed before its answer:\n";
    for (int clients : {1, 8, 32})
        measure(run, clients, sequences, 0, false);
    for (int clients : {1, 8, 32})
        measure(run, clients, sequences, 8, false);
    out() << "Create, add, request, close and query (5 requests):\n";
    for (int clients : {1, 8, 32})
        measure(run, clients, sequences, 0, true);
    for (int clients : {1, 8, 32})
        measure(run, clients, sequences, 8, true);

    if (groups > 0) {
        QElapsedTimer timer;
        timer.start();
        run.failures = 0;
        populate(run, groups);
        out() << QStringLiteral("Queries over %1 more groups (made in %2 s, %3 failed):\n")
                     .arg(groups)
                     .arg(timer.elapsed() / 1000.0, 0, 'f', 1)
                     .arg(run.failures.load());
        timeQuery(run, QStringLiteral("one name"),
                  QStringLiteral("<m:FileGroupNameSearchText>group 4242</m:FileGroupNameSearchText>"));
        timeQuery(run, QStringLiteral("one user, one type"),
                  QStringLiteral("<m:User>user7</m:User><m:FileTypeList><m:FileType>8</m:FileType></m:FileTypeList>"));
        timeQuery(run, QStringLiteral("everything"), QString());
    }
}

// Starts `count` servers on one fresh base path and the given database
// (empty: SQLite below the base path), measures, stops them.
bool benchmarkServers(const QString &database, int count, const QString &traceMask, int sequences, int groups)
{
    QTemporaryDir base;
    std::vector<std::unique_ptr<ServerProcess>> servers;
    Run run;
    run.basePath = base.path();
    for (int i = 0; i < count; ++i) {
        auto server = std::make_unique<ServerProcess>(base.path());
        QStringList arguments;
        if (!database.isEmpty())
            arguments << QStringLiteral("--db") << database;
        if (!traceMask.isEmpty())
            arguments << QStringLiteral("--trace-mask") << traceMask;
        server->setExtraArguments(arguments);
        if (!server->start()) {
            QTextStream(stderr) << "bench_server: " << server->errorString() << '\n';
            return false;
        }
        run.ports.push_back(server->port());
        run.serverPids.push_back(server->processId());
        servers.push_back(std::move(server));
    }
    benchmark(run, sequences, groups);
    for (auto &server : servers)
        server->stop();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Starts keldaserver on a fresh base path and prints its throughput with 1, 8 and 32 clients and the "
        "time to answer queries over a large archive."));
    parser.addHelpOption();
    const QCommandLineOption sequencesOption(QStringLiteral("sequences"),
                                             QStringLiteral("Sequences per client and run (default 200)."),
                                             QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption groupsOption(
        QStringLiteral("groups"), QStringLiteral("Groups in the archive for the query timing (default 100000)."),
        QStringLiteral("N"), QStringLiteral("100000"));
    const QCommandLineOption traceOption(QStringLiteral("server-trace-mask"),
                                         QStringLiteral("Trace mask of the server, e.g. 0x40 for its timings."),
                                         QStringLiteral("MASK"));
    const QCommandLineOption quickOption(QStringLiteral("quick"),
                                         QStringLiteral("A short run: 20 sequences, 2000 groups."));
    const QCommandLineOption dbOption(
        QStringLiteral("db"),
        QStringLiteral("Database of the server: an SQLite file or postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME "
                       "(default: SQLite below a fresh base path). The database should be empty."),
        QStringLiteral("FILE|URL"));
    const QCommandLineOption twoOption(QStringLiteral("two-servers"),
                                       QStringLiteral("With a PostgreSQL --db: measure again with two servers on it."));
    const QCommandLineOption postgresOption(
        QStringLiteral("postgres"),
        QStringLiteral("Start a throw-away PostgreSQL cluster (needs the postgresql package) and measure one server, "
                       "then two servers, on it."));
    parser.addOptions({sequencesOption, groupsOption, traceOption, quickOption, dbOption, twoOption, postgresOption});
    parser.process(app);
    const bool quick = parser.isSet(quickOption);
    bool sequencesOk = quick;
    bool groupsOk = quick;
    const int sequences = quick ? 20 : parser.value(sequencesOption).toInt(&sequencesOk);
    const int groups = quick ? 2000 : parser.value(groupsOption).toInt(&groupsOk);
    if (!sequencesOk || sequences <= 0 || !groupsOk || groups < 0) {
        QTextStream(stderr) << "bench_server: --sequences and --groups want positive numbers\n";
        return 64;
    }

    const QString traceMask = parser.value(traceOption);
    if (parser.isSet(postgresOption) && parser.isSet(dbOption)) {
        QTextStream(stderr) << "bench_server: --db and --postgres exclude each other\n";
        return 64;
    }
    if (!parser.isSet(postgresOption)) {
        const QString database = parser.value(dbOption);
        const bool shared = database.startsWith(QLatin1String("postgres"));
        out() << QStringLiteral("== %1, one server\n").arg(shared ? database : QStringLiteral("SQLite"));
        if (!benchmarkServers(database, 1, traceMask, sequences, groups))
            return 69;
        if (shared && parser.isSet(twoOption)) {
            out() << QStringLiteral("== %1, two servers, clients split between them\n").arg(database);
            if (!benchmarkServers(database, 2, traceMask, sequences, groups))
                return 69;
        }
        return 0;
    }
    QString error;
    PostgresCluster cluster;
    // Every commit flushed, as SQLite's are.
    cluster.setDurable(true);
    if (!cluster.start(&error)) {
        QTextStream(stderr) << "bench_server: " << error << '\n';
        return 69;
    }
    for (int count : {1, 2}) {
        const QString name = QStringLiteral("bench_%1").arg(count);
        if (!cluster.createDatabase(name, &error)) {
            QTextStream(stderr) << "bench_server: " << error << '\n';
            return 69;
        }
        out() << QStringLiteral("== PostgreSQL %1 (throw-away cluster on 127.0.0.1), %2\n")
                     .arg(QFileInfo(PostgresCluster::binDirectory()).dir().dirName(),
                         count == 1 ? QStringLiteral("one server")
                                    : QStringLiteral("two servers, clients split between them"));
        if (!benchmarkServers(cluster.url(name), count, traceMask, sequences, groups))
            return 69;
    }
    return 0;
}
