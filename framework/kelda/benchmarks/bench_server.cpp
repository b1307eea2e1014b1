// Measures the archive server as clients see it: operations per second with
// 1, 8 and 32 clients doing create, add, request, close and query, one
// request at a time and with whole sequences sent ahead; then, over archives
// of 100,000 groups and more, the time to answer every kind of query, the
// server's peak memory for an answer of all groups, how fast that answer
// arrives beside the client's parse of it, and the sequence with and
// without a query. Every change is committed to disk before its answer,
// as always. The metadata goes to SQLite, to a given PostgreSQL database, or
// to a throw-away PostgreSQL cluster, served by one server or by two sharing
// the database, the clients split between them; on the throw-away cluster
// pgbench -N measures in the same run what the engine itself carries.
//
// The large archives are filled straight through the server's own store, in
// this process while no server runs: requests would take an hour for a
// million groups.

#include "archivestore.h"
#include "benchtable.h"
#include "groupresultxml.h"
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
#include <QLocale>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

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

    // With clock, *firstByteNs is set to when the answer's first byte was
    // there.
    QByteArray receive(const QElapsedTimer *clock = nullptr, qint64 *firstByteNs = nullptr)
    {
        if (firstByteNs)
            *firstByteNs = -1;
        for (;;) {
            if (firstByteNs && *firstByteNs < 0 && m_input.size() > m_offset)
                *firstByteNs = clock->nsecsElapsed();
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

// A field of /proc/PID/status, in KiB; 0 when unknown.
qint64 statusKiB(qint64 pid, const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The largest anonymous resident size of a process while this watches it,
// sampled every 2 ms: the memory it allocated itself. Pages of a file it
// maps (SQLite reads its database through a mapping of at most 256 MiB)
// count in the resident size too, but the kernel takes them back at will.
class AnonymousPeak
{
public:
    explicit AnonymousPeak(qint64 pid)
        : m_sampler([this, pid] {
            while (!m_stop) {
                m_peakKiB = std::max(m_peakKiB.load(), statusKiB(pid, "RssAnon:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    { }
    ~AnonymousPeak() { stop(); }

    double stop()
    {
        m_stop = true;
        if (m_sampler.joinable())
            m_sampler.join();
        return m_peakKiB / 1024.0;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peakKiB{0};
    std::thread m_sampler;
};

// Of all servers; a PostgreSQL server's own processes are not counted.
double serverCpuSeconds(const Run &run)
{
    double seconds = 0;
    for (qint64 pid : run.serverPids)
        seconds += processCpuSeconds(pid);
    return seconds;
}

// The first reply that fails is printed, so that a failed count in the
// figures comes with its reason.
bool succeeded(const QByteArray &reply)
{
    if (reply.contains("<m:Error>0</m:Error>"))
        return true;
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        const QByteArray shown = reply.isEmpty() ? QByteArray("no answer within 60 s") : reply.left(600);
        std::fprintf(stderr, "first failed request: %s\n", shown.constData());
    }
    return false;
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

struct Rates
{
    double sequences = 0;
    double requests = 0;
};

Rates measure(Run &run, int clients, int sequences, int window, bool withQuery)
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
    const Rates rates{clients * sequences / seconds, run.requests / seconds};
    out() << QStringLiteral("  %1 clients, %2: %3 sequences/s, %4 requests/s, server CPU %5 us/request, %6 failed\n")
                 .arg(clients, 2)
                 .arg(window == 0 ? QStringLiteral("one request at a time")
                                  : QStringLiteral("%1 sequences ahead").arg(window))
                 .arg(rates.sequences, 6, 'f', 0)
                 .arg(rates.requests, 6, 'f', 0)
                 .arg(run.requests ? cpu * 1e6 / run.requests : 0.0, 4, 'f', 0)
                 .arg(run.failures.load());
    out().flush();
    return rates;
}

// Median time until the whole answer has arrived, in ms.
double timeQuery(Run &run, const QString &label, const QString &children, int repeats = 5)
{
    Connection connection;
    if (!connection.open(run.ports.back()))
        return -1;
    std::vector<double> answer;
    std::vector<double> read;
    int rows = 0;
    qint64 bytes = 0;
    for (int i = 0; i < repeats; ++i) {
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
    const size_t median = answer.size() / 2;
    out() << QStringLiteral(
                 "  %1: %2 groups, %3 MB; answered in %4 ms, read by the client after %5 ms (median of %6)\n")
                 .arg(label)
                 .arg(rows)
                 .arg(bytes / 1e6, 0, 'f', 1)
                 .arg(answer[median], 0, 'f', 1)
                 .arg(read[median], 0, 'f', 1)
                 .arg(repeats);
    out().flush();
    return answer[median];
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// How the answer of all groups travels, medians: from its first to its last
// byte at the client, and the client's parse of it, in ms.
struct Transfer
{
    double firstToLastMs = 0;
    double parseMs = 0;
    qint64 bytes = 0;
    // The server's, while it answered.
    double peakAnonymousMiB = 0;

    double arrivalMBps() const { return firstToLastMs > 0 ? bytes / 1e3 / firstToLastMs : 0; }
    double parseMBps() const { return parseMs > 0 ? bytes / 1e3 / parseMs : 0; }
};

// The answer of all groups, three times: when its first and its last byte
// arrive, and how long the client takes to parse it. The server writes the
// answer whole before its first byte leaves; from then on only its sending
// and the network set the pace, which must keep up with the client's parse.
Transfer timeAllGroups(Run &run, int repeats = 3)
{
    Connection connection;
    if (!connection.open(run.ports.back()))
        return {};
    AnonymousPeak watch(run.serverPids.back());
    std::vector<double> first;
    std::vector<double> last;
    std::vector<double> parse;
    int rows = 0;
    Transfer transfer;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        connection.send(request(Tag::QueryFileGroups, QString()));
        qint64 firstByteNs = -1;
        const QByteArray reply = connection.receive(&timer, &firstByteNs);
        const qint64 lastByteNs = timer.nsecsElapsed();
        const ParsedReply parsed = ParseReplyMessage(reply);
        parse.push_back((timer.nsecsElapsed() - lastByteNs) / 1e6);
        first.push_back(firstByteNs / 1e6);
        last.push_back(lastByteNs / 1e6);
        const auto *table = std::get_if<TableResult>(&parsed.result);
        rows = table && table->columnCount > 0 ? table->table.size() / table->columnCount - 1 : -1;
        transfer.bytes = reply.size();
    }
    std::vector<double> between;
    for (size_t i = 0; i < first.size(); ++i)
        between.push_back(last[i] - first[i]);
    transfer.firstToLastMs = median(between);
    transfer.parseMs = median(parse);
    transfer.peakAnonymousMiB = watch.stop();
    out() << QStringLiteral("  all groups: %1 groups, %2 MB; first byte after %3 ms, last after %4 ms (%5 MB/s from "
                            "first to last); the client parses it in %6 ms (%7 MB/s) (medians of %8)\n")
                 .arg(rows)
                 .arg(transfer.bytes / 1e6, 0, 'f', 1)
                 .arg(median(first), 0, 'f', 1)
                 .arg(median(last), 0, 'f', 1)
                 .arg(transfer.arrivalMBps(), 0, 'f', 0)
                 .arg(transfer.parseMs, 0, 'f', 1)
                 .arg(transfer.parseMBps(), 0, 'f', 0)
                 .arg(repeats);
    out().flush();
    return transfer;
}

// The servers of one measurement on one base path and database (empty:
// SQLite below the base path).
class Servers
{
public:
    Servers(const QString &basePath, const QString &database, const QString &traceMask)
        : m_basePath(basePath)
        , m_database(database)
        , m_traceMask(traceMask)
    { }

    bool start(Run &run, int count)
    {
        run.basePath = m_basePath;
        run.ports.clear();
        run.serverPids.clear();
        for (int i = 0; i < count; ++i) {
            auto server = std::make_unique<ServerProcess>(m_basePath);
            QStringList arguments;
            if (!m_database.isEmpty())
                arguments << QStringLiteral("--db") << m_database;
            if (!m_traceMask.isEmpty())
                arguments << QStringLiteral("--trace-mask") << m_traceMask;
            server->setExtraArguments(arguments);
            if (!server->start(600000)) {
                QTextStream(stderr) << "bench_server: " << server->errorString() << '\n';
                return false;
            }
            run.ports.push_back(server->port());
            run.serverPids.push_back(server->processId());
            m_servers.push_back(std::move(server));
        }
        return true;
    }

    void stop()
    {
        for (auto &server : m_servers)
            server->stop(600000);
        m_servers.clear();
    }

    const ServerProcess &first() const { return *m_servers.front(); }

private:
    QString m_basePath;
    QString m_database;
    QString m_traceMask;
    std::vector<std::unique_ptr<ServerProcess>> m_servers;
};

// Throughput on a fresh archive; the rates of 8 clients, one request at a
// time, without a query.
Rates benchmarkThroughput(Run &run, int sequences)
{
    out() << "Create, add, request and close (4 requests), every change committed before its answer:\n";
    Rates eight;
    for (int clients : {1, 8, 32}) {
        const Rates rates = measure(run, clients, sequences, 0, false);
        if (clients == 8)
            eight = rates;
    }
    for (int clients : {1, 8, 32})
        measure(run, clients, sequences, 8, false);
    out() << "Create, add, request, close and query (5 requests):\n";
    for (int clients : {1, 8, 32})
        measure(run, clients, sequences, 0, true);
    for (int clients : {1, 8, 32})
        measure(run, clients, sequences, 8, true);
    return eight;
}

bool benchmarkServers(const QString &database, int count, const QString &traceMask, int sequences, Rates *eight)
{
    QTemporaryDir base;
    Servers servers(base.path(), database, traceMask);
    Run run;
    if (!servers.start(run, count))
        return false;
    *eight = benchmarkThroughput(run, sequences);
    servers.stop();
    return true;
}

// ---- archives of many groups

// What every text criterion of the large archives finds a few groups by.
constexpr int kProbe = 4242;

QString detailOf(int n)
{
    return QStringLiteral("detail %1").arg(quint32(quint32(n) * 2654435761u), 8, 16, QLatin1Char('0'));
}

qint64 createdAt(int n)
{
    static const qint64 start = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    return start + qint64(n) * 1000;
}

// Group n of a large archive. Its texts are distinct enough that a search
// for one group's text finds a handful, as searches do in a real archive,
// and every 1000th group lies in central storage.
StoredGroup bulkGroup(int n, const QString &basePath)
{
    StoredGroup group;
    FileGroupData &data = group.data;
    data.setGuid(newGuid());
    data.setFileGroupName(QStringLiteral("group %1").arg(n));
    data.setFileType(static_cast<FileType>(n % FT_Last + 1));
    data.setLocationState(n % 1000 == 0 ? LS_Central : LS_Local);
    data.setCreationTime(QDateTime::fromMSecsSinceEpoch(createdAt(n)));
    data.setModificationTime(data.getCreationTime());
    data.setComment(QStringLiteral("comment %1").arg(n));
    data.setDetail(detailOf(n));
    data.setCreator(QStringLiteral("user%1").arg(n % 5000));
    data.setTeamMembership(QStringLiteral("team %1").arg(n % 3000));
    data.setVersion(QStringLiteral("v%1.%2").arg(n / 100 % 100).arg(n % 100));
    group.path = QStringLiteral("%1/bulk/%2").arg(basePath, data.getGuid());
    data.setPath(group.path);
    group.fixedResultXml = GroupResultXml::fixedPart(data);
    return group;
}

// Adds groups from..to-1 straight into the database, a transaction per
// thousands: every 1000th group locked (every other one of them for
// writing), every 50th referenced.
bool fillArchive(const DatabaseLocation &database, const QString &basePath, int from, int to)
{
    constexpr int PerTransaction = 5000;
    ArchiveStore store;
    store.setInstanceId(QStringLiteral("bench-fill"));
    if (!store.open(database)) {
        QTextStream(stderr) << "bench_server: " << store.errorString() << '\n';
        return false;
    }
    try {
        for (int first = from; first < to; first += PerTransaction) {
            store.begin();
            for (int n = first; n < qMin(to, first + PerTransaction); ++n) {
                const StoredGroup group = bulkGroup(n, basePath);
                const QString guid = group.data.getGuid();
                store.addGroup(group, {QStringLiteral("bench-fill"), guid, group.data.getFileType(), group.path});
                if (n % 1000 == 0)
                    store.setLock(guid,
                                  QStringLiteral("10.0.%1.%2|bench|locker%3").arg(n / 256 % 256).arg(n % 256).arg(n),
                                  n % 2000 == 0);
                if (n % 50 == 0)
                    store.setReferenceCount(guid, QStringLiteral("viewer %1").arg(n / 50 % 500), 1);
            }
            if (!store.commit()) {
                QTextStream(stderr) << "bench_server: " << store.errorString() << '\n';
                return false;
            }
        }
    } catch (const RequestFailure &failure) {
        QTextStream(stderr) << "bench_server: " << failure.text << '\n';
        return false;
    }
    return true;
}

QString element(QLatin1String name, const QString &text)
{
    return QStringLiteral("<m:%1>%2</m:%1>").arg(name, text);
}

struct QueryKind
{
    QString label;
    QString children;
    bool text;
};

std::vector<QueryKind> queryKinds()
{
    const QString time =
        QDateTime::fromMSecsSinceEpoch(createdAt(kProbe), Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString until =
        QDateTime::fromMSecsSinceEpoch(createdAt(kProbe + 99), Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return {
        {QStringLiteral("name"), element(Tag::FileGroupNameSearchText, QStringLiteral("group %1").arg(kProbe)), true},
        {QStringLiteral("comment"), element(Tag::CommentSearchText, QStringLiteral("ment %1").arg(kProbe * 3)), true},
        {QStringLiteral("detail"), element(Tag::DetailSearchText, detailOf(kProbe).right(7)), true},
        {QStringLiteral("version"), element(Tag::VersionSearchText, QStringLiteral("v42.17")), true},
        {QStringLiteral("team"), element(Tag::TeamSearchText, QStringLiteral("team %1").arg(kProbe % 3000)), true},
        {QStringLiteral("creator"), element(Tag::User, QStringLiteral("user%1").arg(kProbe)), true},
        {QStringLiteral("lock user"), element(Tag::LockUser, QStringLiteral("locker%1").arg(kProbe / 100 * 100)), true},
        {QStringLiteral("referencing application"), element(Tag::ReferencingApplication, QStringLiteral("viewer 321")),
         true},
        {QStringLiteral("one type"),
         element(Tag::FileTypeList, element(Tag::FileType, QString::number(FT_ScanRecording))), false},
        {QStringLiteral("creation window of 100 s"),
         element(Tag::CreationTime, element(Tag::Min, time) + element(Tag::Max, until)), false},
        {QStringLiteral("central"), element(Tag::LocationState, QString::number(LS_Central)), false},
        {QStringLiteral("write locked"), element(Tag::LockState, QString::number(LOCK_Write)), false},
    };
}

QString groupsText(int groups)
{
    return QLocale::c().toString(groups);
}

// Every query kind, the answer of all groups and the sequence with and
// without a query, over archives of each size; summary rows for the
// largest.
bool benchmarkScale(const QString &backend, const QString &database, const QString &traceMask,
                    const std::vector<int> &sizes, int sequences)
{
    QTemporaryDir base;
    DatabaseLocation location;
    location.file = QDir(base.path()).filePath(QStringLiteral("keldaserver.sqlite"));
    QString error;
    if (!database.isEmpty() && !DatabaseLocation::parse(database, &location, &error)) {
        QTextStream(stderr) << "bench_server: " << error << '\n';
        return false;
    }
    std::map<int, double> peakMiB;
    std::map<int, Transfer> transfers;
    std::map<int, double> ratio;
    int filled = 0;
    for (int size : sizes) {
        QElapsedTimer timer;
        timer.start();
        if (!fillArchive(location, base.path(), filled, size))
            return false;
        out() << QStringLiteral("Archive of %1 groups (%2 added straight into the database in %3 s):\n")
                     .arg(groupsText(size), groupsText(size - filled))
                     .arg(timer.elapsed() / 1000.0, 0, 'f', 1);
        filled = size;
        Servers servers(base.path(), database, traceMask);
        Run run;
        if (!servers.start(run, 1))
            return false;
        std::vector<std::pair<QueryKind, double>> times;
        for (const QueryKind &kind : queryKinds())
            times.emplace_back(kind, timeQuery(run, kind.label, kind.children));
        // Each of these answers is hundreds of megabytes at a million.
        transfers[size] = timeAllGroups(run);
        peakMiB[size] = servers.first().peakResidentKiB() / 1024.0;
        out() << QStringLiteral("  server peak resident size after the answers of all groups: %1 MiB; its own "
                                "memory (anonymous) while it answered: at most %2 MiB\n")
                     .arg(peakMiB[size], 0, 'f', 1)
                     .arg(transfers[size].peakAnonymousMiB, 0, 'f', 1);
        const Rates without = measure(run, 8, sequences, 0, false);
        const Rates with = measure(run, 8, sequences, 0, true);
        ratio[size] = without.sequences > 0 ? with.sequences / without.sequences : 0;
        servers.stop();
        const QString at = groupsText(size) + QStringLiteral(" groups");
        BenchTable::Row(QStringLiteral("%1: sequence with query / without, %2").arg(backend, at),
                        BenchTable::Number(with.sequences, 0) + QStringLiteral(" seq/s"),
                        BenchTable::Number(without.sequences, 0) + QStringLiteral(" seq/s"),
                        BenchTable::Number(ratio[size], 2), QStringLiteral(">= 0.8 at 1,000,000"));
        if (size != sizes.back())
            continue;
        for (const auto &time : times)
            BenchTable::Row(QStringLiteral("%1: query %2, %3, ms").arg(backend, time.first.label, at),
                            BenchTable::Number(time.second, 1),
                            time.first.text ? QStringLiteral("20 ms") : QStringLiteral("-"),
                            time.first.text ? BenchTable::Number(time.second / 20.0, 2) : QStringLiteral("-"),
                            time.first.text ? QStringLiteral("<= 20 ms at 1,000,000") : QStringLiteral("figure only"));
    }
    // The server's memory must not grow with the answer. The resident size
    // includes the pages SQLite maps from the database, which grow with the
    // archive up to the mapping's size; its own memory, the anonymous part,
    // may grow beyond the smallest archive's only by the reader's page
    // cache, which a database larger than the mapping fills.
    const double smallest = transfers[sizes.front()].peakAnonymousMiB;
    const bool sqlite = !location.isPostgres();
    const double cacheMiB = sqlite ? ArchiveDatabase::SqliteCacheKiB / 1024.0 : 0;
    for (int size : sizes) {
        BenchTable::Row(QStringLiteral("%1: server peak RSS, all groups of %2").arg(backend, groupsText(size)),
                        BenchTable::Number(peakMiB[size], 1) + QStringLiteral(" MiB"),
                        BenchTable::Number(peakMiB[sizes.front()], 1) + QStringLiteral(" MiB at ") +
                            groupsText(sizes.front()),
                        BenchTable::Number(peakMiB[sizes.front()] > 0 ? peakMiB[size] / peakMiB[sizes.front()] : 0, 2),
                        QStringLiteral("figure only"));
        if (size == sizes.front())
            continue;
        const double anonymous = transfers[size].peakAnonymousMiB;
        const double limit = smallest + cacheMiB;
        BenchTable::Row(
            QStringLiteral("%1: server peak anonymous RSS, all groups of %2").arg(backend, groupsText(size)),
            BenchTable::Number(anonymous, 1) + QStringLiteral(" MiB"),
            BenchTable::Number(limit, 1) + QStringLiteral(" MiB at ") + groupsText(sizes.front()) +
                (sqlite ? QStringLiteral(" + cache") : QString()),
            BenchTable::Number(limit > 0 ? anonymous / limit : 0, 2), QStringLiteral("<= 1.1"));
    }
    for (int size : sizes) {
        const Transfer &transfer = transfers[size];
        BenchTable::Row(QStringLiteral("%1: all groups of %2, first to last byte, MB/s").arg(backend, groupsText(size)),
                        BenchTable::Number(transfer.arrivalMBps(), 0),
                        BenchTable::Number(transfer.parseMBps(), 0) + QStringLiteral(" client parse"),
                        BenchTable::Number(transfer.parseMBps() > 0 ? transfer.arrivalMBps() / transfer.parseMBps() : 0,
                                           2),
                        QStringLiteral(">= 0.5"));
    }
    out().flush();
    return true;
}

// pgbench -N with 8 clients on the cluster's database "pgbench": the
// engine's own rate of small write transactions, each committed to disk.
double pgbenchRate(PostgresCluster &cluster, int seconds)
{
    QString error;
    QString output;
    cluster.pgbench(QStringLiteral("pgbench"),
                    {QStringLiteral("-N"), QStringLiteral("-c"), QStringLiteral("8"), QStringLiteral("-j"),
                     QStringLiteral("2"), QStringLiteral("-T"), QString::number(seconds), QStringLiteral("-n")},
                    &output, &error, (seconds + 60) * 1000);
    static const QRegularExpression tps(QStringLiteral("tps = ([0-9.]+) \\(without initial connection time\\)"));
    const QRegularExpressionMatch match = tps.match(output);
    if (!match.hasMatch()) {
        QTextStream(stderr) << "bench_server: pgbench gave no rate: " << error << output << '\n';
        return 0;
    }
    out() << QStringLiteral("  pgbench -N, 8 clients, %1 s: %2 transactions/s\n").arg(seconds).arg(match.captured(1));
    out().flush();
    return match.captured(1).toDouble();
}

// The server's changes beside the engine's own limit on the same cluster:
// pgbench -N just before and just after the server's 8 clients, one
// request at a time, so that load from elsewhere on the machine weighs on
// both alike.
bool compareWithPgbench(PostgresCluster &cluster, const QString &traceMask, int sequences, int pgbenchSeconds)
{
    QTemporaryDir base;
    Servers servers(base.path(), cluster.url(QStringLiteral("bench_changes")), traceMask);
    Run run;
    if (!servers.start(run, 1))
        return false;
    out() << "Changes beside pgbench -N on the same cluster:\n";
    QString error;
    QString output;
    if (!cluster.createDatabase(QStringLiteral("pgbench"), &error) ||
        !cluster.pgbench(QStringLiteral("pgbench"),
                         {QStringLiteral("-i"), QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("1")},
                         &output, &error)) {
        QTextStream(stderr) << "bench_server: " << error << '\n';
        return false;
    }
    const double before = pgbenchRate(cluster, pgbenchSeconds);
    const Rates eight = measure(run, 8, sequences, 0, false);
    const double after = pgbenchRate(cluster, pgbenchSeconds);
    servers.stop();
    const double limit = (before + after) / 2;
    BenchTable::Row(QStringLiteral("PostgreSQL: changes, 8 clients one request at a time, req/s"),
                    BenchTable::Number(eight.requests, 0),
                    BenchTable::Number(limit, 0) + QStringLiteral(" pgbench -N tps"),
                    BenchTable::Number(limit > 0 ? eight.requests / limit : 0, 2), QStringLiteral(">= 0.8"));
    return limit > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Filling an archive converts times to and from local time; without TZ
    // the C library reads the zone file again for each, as the server's
    // main explains.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Starts keldaserver on a fresh base path and prints its throughput with 1, 8 and 32 clients; then fills "
        "archives of 100,000 groups and of --groups groups and prints the time of every query kind, the server's "
        "peak memory for an answer of all groups, the rate at which that answer arrives from its first to its last "
        "byte beside the rate at which the client parses it, and the sequence with and without a query. The large "
        "archives are "
        "filled straight into the database through the server's own store, in this process and before the server "
        "starts, not through requests."));
    parser.addHelpOption();
    const QCommandLineOption sequencesOption(QStringLiteral("sequences"),
                                             QStringLiteral("Sequences per client and run (default 200)."),
                                             QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption groupsOption(
        QStringLiteral("groups"),
        QStringLiteral("Groups of the largest archive; archives of 100,000 and of N groups are measured "
                       "(default 100000)."),
        QStringLiteral("N"), QStringLiteral("100000"));
    const QCommandLineOption traceOption(QStringLiteral("server-trace-mask"),
                                         QStringLiteral("Trace mask of the server, e.g. 0x40 for its timings."),
                                         QStringLiteral("MASK"));
    const QCommandLineOption quickOption(QStringLiteral("quick"),
                                         QStringLiteral(
                                             "A short run: 20 sequences, archives of 1,000 and 2,000 groups."));
    const QCommandLineOption dbOption(
        QStringLiteral("db"),
        QStringLiteral("Database of the server: an SQLite file or postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME "
                       "(default: SQLite below a fresh base path). The database should be empty."),
        QStringLiteral("FILE|URL"));
    const QCommandLineOption twoOption(QStringLiteral("two-servers"),
                                       QStringLiteral("With a PostgreSQL --db: measure again with two servers on it."));
    const QCommandLineOption postgresOption(
        QStringLiteral("postgres"),
        QStringLiteral(
            "Start a throw-away PostgreSQL cluster (needs the postgresql package; fsync on), run pgbench -N "
            "with 8 clients on it, and measure one server, then two servers, and the large archives on it."));
    parser.addOptions({sequencesOption, groupsOption, traceOption, quickOption, dbOption, twoOption, postgresOption});
    parser.process(app);
    const bool quick = parser.isSet(quickOption);
    bool sequencesOk = quick;
    bool groupsOk = quick;
    const int sequences = quick ? 20 : parser.value(sequencesOption).toInt(&sequencesOk);
    const int groups = quick ? 2000 : parser.value(groupsOption).toInt(&groupsOk);
    if (!sequencesOk || sequences <= 0 || !groupsOk || groups <= 0) {
        QTextStream(stderr) << "bench_server: --sequences and --groups want positive numbers\n";
        return 64;
    }
    std::vector<int> sizes{quick ? 1000 : qMin(groups, 100000)};
    if (groups > sizes.front())
        sizes.push_back(groups);

    const QString traceMask = parser.value(traceOption);
    if (parser.isSet(postgresOption) && parser.isSet(dbOption)) {
        QTextStream(stderr) << "bench_server: --db and --postgres exclude each other\n";
        return 64;
    }
    Rates eight;
    if (!parser.isSet(postgresOption)) {
        const QString database = parser.value(dbOption);
        const bool shared = database.startsWith(QLatin1String("postgres"));
        const QString backend = shared ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
        out() << QStringLiteral("== %1, one server\n").arg(shared ? database : backend);
        if (!benchmarkServers(database, 1, traceMask, sequences, &eight))
            return 69;
        if (shared && parser.isSet(twoOption)) {
            out() << QStringLiteral("== %1, two servers, clients split between them\n").arg(database);
            if (!benchmarkServers(database, 2, traceMask, sequences, &eight))
                return 69;
        }
        return benchmarkScale(backend, database, traceMask, sizes, sequences) ? 0 : 69;
    }
    QString error;
    PostgresCluster cluster;
    // Every commit flushed, as SQLite's are.
    cluster.setDurable(true);
    if (!cluster.start(&error)) {
        QTextStream(stderr) << "bench_server: " << error << '\n';
        return 69;
    }
    for (const QString &name : {QStringLiteral("bench_changes"), QStringLiteral("bench_1"), QStringLiteral("bench_2"),
                                QStringLiteral("bench_scale")}) {
        if (!cluster.createDatabase(name, &error)) {
            QTextStream(stderr) << "bench_server: " << error << '\n';
            return 69;
        }
    }
    const QString version = QFileInfo(PostgresCluster::binDirectory()).dir().dirName();
    if (!compareWithPgbench(cluster, traceMask, sequences, quick ? 3 : 10))
        return 69;
    out() << QStringLiteral("== PostgreSQL %1 (throw-away cluster on 127.0.0.1), one server\n").arg(version);
    if (!benchmarkServers(cluster.url(QStringLiteral("bench_1")), 1, traceMask, sequences, &eight))
        return 69;
    out() << QStringLiteral("== PostgreSQL %1, two servers, clients split between them\n").arg(version);
    Rates two;
    if (!benchmarkServers(cluster.url(QStringLiteral("bench_2")), 2, traceMask, sequences, &two))
        return 69;
    out() << QStringLiteral("== PostgreSQL %1, large archives, one server\n").arg(version);
    return benchmarkScale(QStringLiteral("PostgreSQL"), cluster.url(QStringLiteral("bench_scale")), traceMask, sizes,
                          sequences)
        ? 0
        : 69;
}
