#include "accessrules.h"
#include "archiveschema.h"
#include "databaseworker.h"
#include "groupannouncement.h"
#include "filequery.h"
#include "httprequestreader.h"
#include "keldaxml.h"
#include "localtimetext.h"
#include "replyparser.h"
#include "replywriter.h"
#include "request.h"
#include "requestmessages.h"
#include "servermetrics.h"
#include "serveroptions.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QtTest>

#include <ctime>
#include <mutex>

using namespace Kelda;

Q_DECLARE_METATYPE(ServerOptions::Action)
Q_DECLARE_METATYPE(Kelda::Request)

// The server's parts without sockets: its request reader against the
// client's request writers, its replies against the client's reply readers,
// the database thread's transactions, its options, the ownership rules
// (whom a certificate lets a request claim to be, and what it lets them do
// to whose groups), and the monitoring endpoint's request reader and text.
class TestServerProtocol : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatTheClientWrites_data();
    void readsWhatTheClientWrites();
    void refusesMalformedRequests_data();
    void refusesMalformedRequests();
    void statusReplyReadByTheClient();
    void listAndNoticeReadByTheClient();
    void failedRequestRollsBackOnlyItself();
    void localTimeTextMatchesQDateTime_data();
    void localTimeTextMatchesQDateTime();
    void options_data();
    void options();
    void databaseLocation_data();
    void databaseLocation();
    void groupAnnouncement_data();
    void groupAnnouncement();
    void refusesNewerSchema();
    void claims_data();
    void claims();
    void ownership_data();
    void ownership();
    void lockHolders();
    void requestHead_data();
    void requestHead();
    void splitHeadsReadTheSame();
    void textFormat();
};

void TestServerProtocol::readsWhatTheClientWrites_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("values");

    AddFileMessage addFile;
    addFile.SetGuid(QStringLiteral("g"));
    addFile.SetFileName(QStringLiteral("a&b<c>.bin"));
    QTest::newRow("escaped file name") << addFile.ToXml() << addFile.GetRequestId() << QStringLiteral("AddFile")
                                       << QStringLiteral("FileName") << QStringList{QStringLiteral("a&b<c>.bin")};

    RegisterConverterMessage converter;
    converter.SetConverterId(QStringLiteral("c"));
    converter.SetFileTypes({FT_AudioRecording, FT_IfRecording, FT_Image});
    QTest::newRow("repeated children") << converter.ToXml() << converter.GetRequestId()
                                       << QStringLiteral("RegisterConverter") << QStringLiteral("FileType")
                                       << QStringList{QStringLiteral("10"), QStringLiteral("9"), QStringLiteral("11")};

    FileQuery query;
    query.SetCreationTimeMin(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC));
    query.AddFileType(FT_ScanRecording);
    query.AddFileType(FT_Image);
    QueryFileGroupsMessage queryMessage;
    queryMessage.SetQuery(query);
    const QByteArray queryDocument = queryMessage.ToXml();
    QTest::newRow("open time bound") << queryDocument << queryMessage.GetRequestId()
                                     << QStringLiteral("QueryFileGroups") << QStringLiteral("CreationTime/Max")
                                     << QStringList{QString()};
    QTest::newRow("type list") << queryDocument << queryMessage.GetRequestId() << QStringLiteral("QueryFileGroups")
                               << QStringLiteral("FileTypeList/FileType")
                               << QStringList{QStringLiteral("8"), QStringLiteral("11")};
}

void TestServerProtocol::readsWhatTheClientWrites()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, requestId);
    QFETCH(QString, command);
    QFETCH(QString, key);
    QFETCH(QStringList, values);
    const RequestReader::Result read = RequestReader::read(document);
    QVERIFY2(read.ok, qPrintable(read.error));
    QCOMPARE(read.request.requestId, requestId);
    QCOMPARE(read.request.command, command);
    QCOMPARE(read.request.texts(key), values);
}

void TestServerProtocol::refusesMalformedRequests_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("requestId");
    const QByteArray head = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header>"
                            "<s:RequestId>r1</s:RequestId></s:Header><s:Body>";
    const QByteArray command = "<m:AddFile xmlns:m=\"" + QByteArray(Ns::Message.data()) + "\">";
    const QByteArray tail = "</s:Body></s:Envelope>";

    QTest::newRow("not XML") << QByteArray("hello") << QString() << QString();
    QTest::newRow("empty") << QByteArray() << QString() << QString();
    QTest::newRow("envelope in another namespace")
        << QByteArray("<s:Envelope xmlns:s=\"urn:x\"/>") << QString() << QString();
    QTest::newRow("body without command") << head + tail << QString() << QStringLiteral("r1");
    // Refused, but still answerable: its name and request id are read.
    QTest::newRow("command in another namespace")
        << head + "<m:AddFile xmlns:m=\"urn:x\"/>" + tail << QStringLiteral("AddFile") << QStringLiteral("r1");
    QTest::newRow("child in another namespace") << head + command + "<x:Guid xmlns:x=\"urn:x\">g</x:Guid></m:AddFile>" +
            tail << QStringLiteral("AddFile") << QStringLiteral("r1");
    QTest::newRow("nested too deep") << head + command + "<m:a><m:b><m:c/></m:b></m:a></m:AddFile>" + tail
                                     << QStringLiteral("AddFile") << QStringLiteral("r1");
    QTest::newRow("cut off") << head + command + "<m:Guid>g" << QStringLiteral("AddFile") << QStringLiteral("r1");
    QTest::newRow("second command") << head + command + "</m:AddFile>" + command + "</m:AddFile>" + tail
                                    << QStringLiteral("AddFile") << QStringLiteral("r1");
    QTest::newRow("content after the envelope")
        << head + command + "</m:AddFile>" + tail + "<x/>" << QStringLiteral("AddFile") << QStringLiteral("r1");
}

void TestServerProtocol::refusesMalformedRequests()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, command);
    QFETCH(QString, requestId);
    const RequestReader::Result read = RequestReader::read(document);
    QVERIFY(!read.ok);
    QVERIFY(!read.error.isEmpty());
    QCOMPARE(read.request.command, command);
    QCOMPARE(read.request.requestId, requestId);
}

void TestServerProtocol::statusReplyReadByTheClient()
{
    const ParsedReply parsed =
        ParseReplyMessage(ReplyWriter::status(QStringLiteral("AddReference"), QStringLiteral("r9"),
                                              KE_FileGroupWriteLocked, QStringLiteral("held by a<b")));
    QVERIFY2(parsed.IsValid(), qPrintable(parsed.error));
    QCOMPARE(parsed.Kind(), ReplyKind::AddReference);
    const auto *status = std::get_if<StatusResult>(&parsed.result);
    QVERIFY(status);
    QCOMPARE(status->requestId, QStringLiteral("r9"));
    QCOMPARE(status->error, int(KE_FileGroupWriteLocked));
    QCOMPARE(status->errorString, QStringLiteral("held by a<b(File group is write locked)"));
}

void TestServerProtocol::listAndNoticeReadByTheClient()
{
    ReplyWriter files(ReplyWriter::replyElement(Tag::GetFileList), QStringLiteral("r1"));
    files.writeStartElement(Tag::Files);
    for (const auto &file : {std::pair<int, QString>{1, QStringLiteral("a")}, {7, QStringLiteral("b & c")}}) {
        files.writeStartElement(Tag::File);
        files.writeNumber(Tag::FileId, file.first);
        files.writeText(Tag::FileName, file.second);
        files.writeEndElement();
    }
    files.writeEndElement();
    files.writeStatus(KE_NoError, QString());
    const ParsedReply list = ParseReplyMessage(files.finish());
    QVERIFY2(list.IsValid(), qPrintable(list.error));
    QCOMPARE(std::get<ListResult>(list.result).list,
             (QStringList{QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("7"), QStringLiteral("b & c")}));

    ReplyWriter notice(Tag::ConvertFileGroup, QStringLiteral("n1"));
    notice.writeText(Tag::Guid, QStringLiteral("g"));
    notice.writeNumber(Tag::FileType, FT_AudioRecording);
    notice.writeText(Tag::Path, QStringLiteral("/base/g/"));
    const ParsedReply convert = ParseReplyMessage(notice.finish());
    QVERIFY2(convert.IsValid(), qPrintable(convert.error));
    const auto &request = std::get<ConvertRequestResult>(convert.result);
    QCOMPARE(request.guid, QStringLiteral("g"));
    QCOMPARE(request.fileType, FT_AudioRecording);
    QCOMPARE(request.path, QStringLiteral("/base/g/"));
}

void TestServerProtocol::failedRequestRollsBackOnlyItself()
{
    QTemporaryDir base;
    const QString guid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QString directory = base.filePath(QStringLiteral("groups/") + guid);
    QVERIFY(QDir().mkpath(directory));
    QFile file(directory + QStringLiteral("/f.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    std::mutex mutex;
    std::vector<DatabaseAnswer> answers;
    DatabaseLocation database;
    database.file = base.filePath(QStringLiteral("db.sqlite"));
    const StorageLayout layout(base.path(), base.filePath(QStringLiteral("nas")),
                               base.filePath(QStringLiteral("exchange")));
    DatabaseWorker worker(DatabaseWorker::Role::Writer, database, QStringLiteral("test"), layout,
                          [&](std::shared_ptr<std::vector<DatabaseAnswer>> batch) {
                              const std::lock_guard<std::mutex> lock(mutex);
                              answers.insert(answers.end(), batch->begin(), batch->end());
                          });
    QVERIFY2(worker.open(), qPrintable(worker.errorString()));
    const auto post = [&worker, &guid, &directory](const QString &command, QHash<QString, QStringList> fields) {
        DatabaseJob job;
        job.request.command = command;
        job.request.requestId = command;
        job.request.fields = std::move(fields);
        // Read as the digest pool would before the job reaches the writer.
        if (command == QLatin1String("AddFile")) {
            FileReading reading;
            reading.guid = guid;
            reading.directory = directory;
            reading.name = QStringLiteral("f.bin");
            reading.found = true;
            reading.digest = QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex());
            job.origin.readings = std::make_shared<const std::vector<FileReading>>(1, reading);
        }
        worker.post(std::move(job));
    };
    const QHash<QString, QStringList> create{{QStringLiteral("Guid"), {guid}},
                                             {QStringLiteral("FileType"), {QStringLiteral("1")}},
                                             {QStringLiteral("Path"), {directory}}};
    post(QStringLiteral("CreateFileGroup"), create);
    post(QStringLiteral("CreateFileGroup"), create);
    post(QStringLiteral("AddFile"),
         {{QStringLiteral("Guid"), {guid}}, {QStringLiteral("FileName"), {QStringLiteral("f.bin")}}});
    post(QStringLiteral("AddFile"),
         {{QStringLiteral("Guid"), {guid}}, {QStringLiteral("FileName"), {QStringLiteral("f.bin")}}});
    worker.finish();
    QVERIFY(worker.wait(15000));
    const std::lock_guard<std::mutex> lock(mutex); // QThread::wait's ordering is invisible to thread checkers

    QCOMPARE(int(answers.size()), 4);
    QVERIFY(answers[0].reply.contains("<m:Error>0</m:Error>"));
    QVERIFY(answers[1].reply.contains("<m:Error>36</m:Error>"));
    QVERIFY(answers[2].reply.contains("<m:FileId>1</m:FileId>"));
    QVERIFY(answers[3].reply.contains("<m:Error>26</m:Error>"));
    QCOMPARE(int(answers[0].newGroups.size()), 1);
    QCOMPARE(int(answers[1].newGroups.size()), 0);

    ArchiveStore store;
    QVERIFY(store.open(database));
    QVERIFY(store.group(guid).has_value());
    QCOMPARE(store.files(guid), (FileGroupData::FileList{{QStringLiteral("f.bin"), 1}}));
}

void TestServerProtocol::localTimeTextMatchesQDateTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("utc");
    const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    };
    QTest::newRow("UTC") << QByteArray("UTC") << utc(2024, 2, 29, 23, 59, 59, 999);
    QTest::newRow("Berlin, before spring forward") << QByteArray("Europe/Berlin") << utc(2024, 3, 31, 0, 59, 59, 0);
    QTest::newRow("Berlin, after spring forward") << QByteArray("Europe/Berlin") << utc(2024, 3, 31, 1, 0, 0, 0);
    QTest::newRow("Berlin, second pass of the hour") << QByteArray("Europe/Berlin") << utc(2024, 10, 27, 1, 30, 0, 0);
    QTest::newRow("half-hour zone") << QByteArray("Australia/Lord_Howe") << utc(2024, 4, 6, 14, 45, 0, 0);
    QTest::newRow("before 1970") << QByteArray("America/New_York") << utc(1969, 7, 20, 20, 17, 40, 500);
}

void TestServerProtocol::localTimeTextMatchesQDateTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, utc);
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    const QString expected =
        QDateTime::fromMSecsSinceEpoch(utc.toMSecsSinceEpoch()).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString actual = QString::fromLatin1(localTimeText(utc.toMSecsSinceEpoch()));
    qputenv("TZ", previous);
    tzset();
    QCOMPARE(actual, expected);
}

void TestServerProtocol::options_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<ServerOptions::Action>("action");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<quint32>("maxFrame");
    QTest::addColumn<quint32>("traceMask");
    const auto run = ServerOptions::Action::Run;
    const auto fail = ServerOptions::Action::Fail;
    const auto help = ServerOptions::Action::ShowHelp;
    const quint32 frame = ServerOptions::DefaultMaxFrame;
    const QString defaultListen = QStringLiteral("127.0.0.1:5223");
    QTest::newRow("defaults") << QString() << run << defaultListen << frame << 0u;
    QTest::newRow("any free port") << "--listen 127.0.0.1:0" << run << QStringLiteral("127.0.0.1:0") << frame << 0u;
    QTest::newRow("v6") << "--listen [::1]:99" << run << QStringLiteral("::1:99") << frame << 0u;
    QTest::newRow("hex mask and frame") << "--trace-mask 0x60 --max-frame 4096" << run << defaultListen << 4096u
                                        << 0x60u;
    QTest::newRow("frame with a unit") << "--max-frame 2M" << run << defaultListen << 2097152u << 0u;
    for (const char *refused : {"--listen 127.0.0.1:65536", "--listen example.org:1", "--max-connections 0",
                                "--idle-timeout soon", "--max-frame 0", "--trace-mask lots", "--fast", "now"})
        QTest::newRow(refused) << QString::fromLatin1(refused) << fail << QString() << frame << 0u;
    QTest::newRow("help wins") << "--help --max-frame 0" << help << QString() << frame << 0u;
    QTest::newRow("help") << "-h" << help << QString() << frame << 0u;
}

void TestServerProtocol::options()
{
    QFETCH(QString, arguments);
    QFETCH(ServerOptions::Action, action);
    QFETCH(QString, listen);
    QFETCH(quint32, maxFrame);
    QFETCH(quint32, traceMask);
    const ServerOptions options = ServerOptions::parse(QStringList{QStringLiteral("keldaserver")} +
                                                       arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    QCOMPARE(options.action, action);
    if (action == ServerOptions::Action::Fail) {
        QVERIFY(!options.error.isEmpty());
        return;
    }
    if (action != ServerOptions::Action::Run)
        return;
    QCOMPARE(QStringLiteral("%1:%2").arg(options.host.toString()).arg(options.port), listen);
    QCOMPARE(options.maxFrame, maxFrame);
    QCOMPARE(options.traceMask, traceMask);
    QVERIFY(options.database.file.startsWith(options.basePath));
    QVERIFY(options.exchangePath.startsWith(options.basePath));
}

void TestServerProtocol::databaseLocation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("read"); // file, or user, password, host, port and database; empty when refused
    QTest::newRow("file") << "/srv/k.sqlite" << QStringLiteral("file /srv/k.sqlite");
    QTest::newRow("full url") << "postgresql://kelda:s%40cret@db.example:6543/archive"
                              << QStringLiteral("kelda s@cret db.example 6543 archive");
    QTest::newRow("default port, short scheme")
        << "postgres://kelda@127.0.0.1/archive" << QStringLiteral("kelda  127.0.0.1 5432 archive");
    QTest::newRow("socket folder") << "postgresql://kelda@localhost/archive?host=/run/postgresql"
                                   << QStringLiteral("kelda  /run/postgresql 5432 archive");
    QTest::newRow("socket folder, no host")
        << "postgresql://kelda@/archive?host=/tmp/pg" << QStringLiteral("kelda  /tmp/pg 5432 archive");
    for (const char *bad : {"postgresql://127.0.0.1/archive", "postgresql://kelda@127.0.0.1/",
                            "postgresql://kelda@127.0.0.1:99999/archive", "postgresql://kelda@127.0.0.1/a?sslmode=x",
                            "postgresql://kelda@127.0.0.1/a/b"})
        QTest::newRow(bad) << QString::fromLatin1(bad) << QString();
}

void TestServerProtocol::databaseLocation()
{
    QFETCH(QString, text);
    QFETCH(QString, read);
    DatabaseLocation location;
    QString error;
    QCOMPARE(DatabaseLocation::parse(text, &location, &error), !read.isEmpty());
    QCOMPARE(error.isEmpty(), !read.isEmpty());
    if (read.isEmpty())
        return;
    QCOMPARE(location.isPostgres() ? QStringLiteral("%1 %2 %3 %4 %5")
                                         .arg(location.user, location.password, location.host)
                                         .arg(location.port)
                                         .arg(location.name)
                                   : QStringLiteral("file ") + location.file,
             read);
    QVERIFY(!location.displayName().contains(QStringLiteral("s@cret")));
}

void TestServerProtocol::groupAnnouncement_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << QStringLiteral("srv\tguid\t10\t/base/g/") << true << QStringLiteral("/base/g/");
    QTest::newRow("tab in path") << QStringLiteral("srv\tguid\t10\t/base/a\tb/") << true
                                 << QStringLiteral("/base/a\tb/");
    QTest::newRow("type not a number") << QStringLiteral("srv\tguid\tx\t/p") << false << QString();
    QTest::newRow("too few fields") << QStringLiteral("srv\tguid\t10") << false << QString();
    QTest::newRow("no sender") << QStringLiteral("\tguid\t10\t/p") << false << QString();
}

void TestServerProtocol::groupAnnouncement()
{
    QFETCH(QString, payload);
    QFETCH(bool, ok);
    const std::optional<GroupAnnouncement> read = GroupAnnouncement::fromPayload(payload);
    QCOMPARE(read.has_value(), ok);
    if (!ok)
        return;
    QCOMPARE(read->guid, QStringLiteral("guid"));
    QCOMPARE(read->fileType, 10);
    QTEST(read->path, "path");
    QCOMPARE(read->payload(), payload);
}

void TestServerProtocol::refusesNewerSchema()
{
    QTemporaryDir base;
    DatabaseLocation database;
    database.file = base.filePath(QStringLiteral("db.sqlite"));
    {
        ArchiveStore store;
        QVERIFY2(store.open(database), qPrintable(store.errorString()));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bump"));
        db.setDatabaseName(database.file);
        QVERIFY(db.open());
        QSqlQuery bump(db);
        QVERIFY(bump.exec(
            QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(ArchiveSchema::Version + 1)));
        bump.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bump"));
    ArchiveStore store;
    QVERIFY(!store.open(database));
    QVERIFY(store.schemaTooNew());
    QVERIFY2(store.errorString().contains(QString::number(ArchiveSchema::Version + 1)),
             qPrintable(store.errorString()));
}

namespace {

RequestOrigin as(const QString &user)
{
    RequestOrigin origin;
    origin.certificateUser = user;
    return origin;
}

Request claim(QLatin1String command, const QString &userName, bool writeLock = false)
{
    Request r;
    r.command = command;
    r.fields[QString(Tag::UserName)] = QStringList{userName};
    if (writeLock)
        r.fields[QString(Tag::WriteLock)] = QStringList{QStringLiteral("true")};
    return r;
}

Request unnamed(QLatin1String command)
{
    Request r;
    r.command = command;
    return r;
}

const AccessRules kRules(true, {QStringLiteral("root")}, {QStringLiteral("audio")});

} // namespace

void TestServerProtocol::claims_data()
{
    QTest::addColumn<bool>("identified");
    QTest::addColumn<Request>("request");
    QTest::addColumn<int>("code"); // 0: allowed
    QTest::newRow("own group") << true << claim(Tag::CreateFileGroup, QStringLiteral("alice")) << 0;
    QTest::newRow("someone else's name") << true << claim(Tag::CreateFileGroup, QStringLiteral("bob"))
                                         << int(KE_NoWritePermission);
    QTest::newRow("no name") << true << claim(Tag::MoveToNas, QString()) << int(KE_NoWritePermission);
    QTest::newRow("own lock identity") << true << claim(Tag::RequestFile, QStringLiteral("10.0.0.1|app|alice")) << 0;
    QTest::newRow("forged read lock") << true << claim(Tag::RequestFile, QStringLiteral("10.0.0.1|app|bob"))
                                      << int(KE_NoReadPermission);
    QTest::newRow("forged write lock") << true << claim(Tag::RequestFile, QStringLiteral("10.0.0.1|app|bob"), true)
                                       << int(KE_NoWritePermission);
    QTest::newRow("releasing another's lock")
        << true << claim(Tag::CloseFile, QStringLiteral("10.0.0.2|app|bob")) << int(KE_NoWritePermission);
    QTest::newRow("a user part with bars")
        << true << claim(Tag::CloseFile, QStringLiteral("a|b|alice|x")) << int(KE_NoWritePermission);
    QTest::newRow("a new group naming nobody") << true << unnamed(Tag::CreateFileGroup) << int(KE_NoWritePermission);
    QTest::newRow("a query naming someone") << true << claim(Tag::QueryFileGroups, QStringLiteral("bob")) << 0;
    QTest::newRow("not identified") << false << claim(Tag::CreateFileGroup, QStringLiteral("bob")) << 0;
}

void TestServerProtocol::claims()
{
    QFETCH(bool, identified);
    QFETCH(Request, request);
    QFETCH(int, code);
    const AccessRules rules(identified, {}, {});
    const std::optional<AccessRules::Refusal> refusal = rules.checkClaims(request, as(QStringLiteral("alice")));
    QCOMPARE(refusal ? int(refusal->code) : 0, code);
}

void TestServerProtocol::ownership_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("owner"); // may delete, move or export alice's group
    QTest::addColumn<bool>("importer");
    QTest::addColumn<bool>("converter");
    QTest::newRow("the creator") << QStringLiteral("alice") << true << false << false;
    QTest::newRow("another user") << QStringLiteral("bob") << false << false << false;
    QTest::newRow("an administrator") << QStringLiteral("root") << true << true << false;
    QTest::newRow("a converter") << QStringLiteral("audio") << false << false << true;
}

void TestServerProtocol::ownership()
{
    QFETCH(QString, user);
    QFETCH(bool, owner);
    QFETCH(bool, importer);
    QFETCH(bool, converter);
    QCOMPARE(!kRules.checkOwner(QString(Tag::DeleteFileGroup), QStringLiteral("alice"), as(user)), owner);
    QCOMPARE(!kRules.checkImport(as(user)), importer);
    QCOMPARE(!kRules.checkConverter(as(user)), converter);
    // Without identified clients everything stays open.
    const AccessRules open;
    QVERIFY(!open.checkOwner(QString(Tag::DeleteFileGroup), QStringLiteral("alice"), as(user)));
    QVERIFY(!open.checkImport(as(user)) && !open.checkConverter(as(user)));
}

void TestServerProtocol::lockHolders()
{
    const QString identity = QStringLiteral("10.0.0.1|viewer|alice");
    QCOMPARE(kRules.holderAsSeenBy(identity, as(QStringLiteral("alice"))), identity);
    QCOMPARE(kRules.holderAsSeenBy(identity, as(QStringLiteral("root"))), identity);
    QCOMPARE(kRules.holderAsSeenBy(identity, as(QStringLiteral("bob"))), QStringLiteral("alice"));
    QCOMPARE(AccessRules().holderAsSeenBy(identity, as(QStringLiteral("bob"))), identity);
}

void TestServerProtocol::requestHead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status"); // 0: complete, -1: needs more, else refused with it
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("metrics") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n") << 0
                             << QByteArray("/metrics");
    QTest::newRow("query string dropped")
        << QByteArray("GET /healthz?probe=1 HTTP/1.0\r\n\r\n") << 0 << QByteArray("/healthz");
    QTest::newRow("unfinished") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n") << -1 << QByteArray();
    QTest::newRow("post") << QByteArray("POST /metrics HTTP/1.1\r\n\r\n") << 405 << QByteArray();
    QTest::newRow("a body behind a get") << QByteArray("GET /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\n") << 400
                                         << QByteArray();
    QTest::newRow("bytes behind the head")
        << QByteArray("GET /metrics HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n\r\n") << 400 << QByteArray();
    QTest::newRow("chunked") << QByteArray("GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") << 400
                             << QByteArray();
    QTest::newRow("bare newlines") << QByteArray("GET /metrics HTTP/1.1\nHost: x\r\n\r\n") << 400 << QByteArray();
    QTest::newRow("header without colon")
        << QByteArray("GET /metrics HTTP/1.1\r\nHost x\r\n\r\n") << 400 << QByteArray();
    QTest::newRow("control character") << QByteArray("GET /met\x01rics HTTP/1.1\r\n\r\n") << 400 << QByteArray();
    QTest::newRow("relative target") << QByteArray("GET metrics HTTP/1.1\r\n\r\n") << 400 << QByteArray();
    QTest::newRow("HTTP/2") << QByteArray("GET /metrics HTTP/2.0\r\n\r\n") << 505 << QByteArray();
    QTest::newRow("not HTTP") << QByteArray("\x16\x03\x01\x02\x05\r\n\r\n") << 400 << QByteArray();
    QTest::newRow("head too long") << "GET /metrics HTTP/1.1\r\nX: " + QByteArray(5000, 'a') << 431 << QByteArray();
}

void TestServerProtocol::requestHead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QByteArray, path);
    HttpRequestReader reader;
    const HttpRequestReader::State state = reader.feed(bytes);
    switch (status) {
    case 0:
        QCOMPARE(state, HttpRequestReader::State::Complete);
        QCOMPARE(reader.path(), path);
        break;
    case -1:
        QCOMPARE(state, HttpRequestReader::State::NeedMore);
        break;
    default:
        QCOMPARE(state, HttpRequestReader::State::Refused);
        QCOMPARE(reader.status(), status);
    }
}

void TestServerProtocol::splitHeadsReadTheSame()
{
    const QByteArray head("GET /healthz HTTP/1.1\r\nHost: localhost:9100\r\n\r\n");
    for (int cut = 1; cut < head.size(); ++cut) {
        HttpRequestReader reader;
        QCOMPARE(reader.feed(head.left(cut)), HttpRequestReader::State::NeedMore);
        QCOMPARE(reader.feed(head.mid(cut)), HttpRequestReader::State::Complete);
        QCOMPARE(reader.path(), QByteArray("/healthz"));
    }
}

void TestServerProtocol::textFormat()
{
    ServerMetrics metrics;
    metrics.requestAnswered(QStringLiteral("AddFile"), 0, 3000000); // 3 ms
    metrics.requestAnswered(QStringLiteral("AddFile"), 0, 200000000); // 200 ms
    metrics.requestAnswered(QStringLiteral("AddFile"), 7, 1000000);
    metrics.requestAnswered(QStringLiteral("Ex\"pl\node"), 57, 1000);
    metrics.movesFailed += 2;
    ServerMetrics::Gauges gauges;
    gauges.connections = 3;
    gauges.storage.push_back({QStringLiteral("base"), 100, 50});
    const QByteArray text = metrics.render(gauges);
    const auto has = [&text](const char *line) { return text.contains(QByteArray(line) + '\n'); };
    QVERIFY(has("kelda_requests_total{command=\"AddFile\",code=\"0\"} 2"));
    QVERIFY(has("kelda_requests_total{command=\"AddFile\",code=\"7\"} 1"));
    // Buckets count every answer at or below their bound.
    QVERIFY(has("kelda_request_duration_seconds_bucket{command=\"AddFile\",le=\"0.001\"} 1"));
    QVERIFY(has("kelda_request_duration_seconds_bucket{command=\"AddFile\",le=\"0.005\"} 2"));
    QVERIFY(has("kelda_request_duration_seconds_bucket{command=\"AddFile\",le=\"0.25\"} 3"));
    QVERIFY(has("kelda_request_duration_seconds_bucket{command=\"AddFile\",le=\"+Inf\"} 3"));
    QVERIFY(has("kelda_request_duration_seconds_count{command=\"AddFile\"} 3"));
    QVERIFY(has("kelda_requests_total{command=\"Ex\\\"pl\\node\",code=\"57\"} 1"));
    QVERIFY(has("kelda_nas_moves_total{outcome=\"failed\"} 2"));
    QVERIFY(has("kelda_connections 3"));
    QVERIFY(has("kelda_storage_free_bytes{folder=\"base\"} 50"));
    // Every sample line belongs to a declared family.
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QByteArray family = line.left(line.indexOf(line.contains('{') ? '{' : ' '));
        QVERIFY2(text.contains("# TYPE " + family + ' ') ||
                     text.contains("# TYPE " + family.left(family.lastIndexOf('_')) + ' '),
                 line.constData());
    }
}

QTEST_GUILESS_MAIN(TestServerProtocol)
#include "tst_serverprotocol.moc"
