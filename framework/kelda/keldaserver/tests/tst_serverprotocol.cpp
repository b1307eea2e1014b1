#include "archiveschema.h"
#include "databaseworker.h"
#include "groupannouncement.h"
#include "filequery.h"
#include "keldaxml.h"
#include "localtimetext.h"
#include "replyparser.h"
#include "replywriter.h"
#include "request.h"
#include "requestmessages.h"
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

// The server's request reader against the client's request writers, the
// server's replies against the client's reply readers, and the database
// thread's transactions, all without sockets.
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
    addFile.SetFileId(-1);
    QTest::newRow("escaped file name") << addFile.ToXml() << addFile.GetRequestId() << QStringLiteral("AddFile")
                                       << QStringLiteral("FileName") << QStringList{QStringLiteral("a&b<c>.bin")};
    QTest::newRow("negative id") << addFile.ToXml() << addFile.GetRequestId() << QStringLiteral("AddFile")
                                 << QStringLiteral("FileId") << QStringList{QStringLiteral("-1")};

    CloseFileMessage close;
    close.SetGuid(QStringLiteral("g"));
    close.SetUserName(QStringLiteral("10.0.0.1|app|user"));
    QTest::newRow("lock identity") << close.ToXml() << close.GetRequestId() << QStringLiteral("CloseFile")
                                   << QStringLiteral("UserName") << QStringList{QStringLiteral("10.0.0.1|app|user")};

    RegisterConverterMessage converter;
    converter.SetConverterId(QStringLiteral("c"));
    converter.SetFileTypes({FT_AudioRecording, FT_IfRecording, FT_Image});
    QTest::newRow("repeated children") << converter.ToXml() << converter.GetRequestId()
                                       << QStringLiteral("RegisterConverter") << QStringLiteral("FileType")
                                       << QStringList{QStringLiteral("10"), QStringLiteral("9"), QStringLiteral("11")};

    ExportArchiveMessage exportArchive;
    exportArchive.SetPath(QStringLiteral("/x"));
    exportArchive.SetGuids({QStringLiteral("g1"), QStringLiteral("g2")});
    QTest::newRow("repeated GUIDs") << exportArchive.ToXml() << exportArchive.GetRequestId()
                                    << QStringLiteral("ExportArchive") << QStringLiteral("Guid")
                                    << QStringList{QStringLiteral("g1"), QStringLiteral("g2")};

    FileQuery query;
    query.SetCreationTimeMin(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC));
    query.AddFileType(FT_ScanRecording);
    query.AddFileType(FT_Image);
    QueryFileGroupsMessage queryMessage;
    queryMessage.SetQuery(query);
    const QByteArray queryDocument = queryMessage.ToXml();
    QTest::newRow("time bound") << queryDocument << queryMessage.GetRequestId() << QStringLiteral("QueryFileGroups")
                                << QStringLiteral("CreationTime/Min")
                                << QStringList{QStringLiteral("2024-01-02 03:04:05.678")};
    QTest::newRow("open time bound") << queryDocument << queryMessage.GetRequestId()
                                     << QStringLiteral("QueryFileGroups") << QStringLiteral("CreationTime/Max")
                                     << QStringList{QString()};
    QTest::newRow("type list") << queryDocument << queryMessage.GetRequestId() << QStringLiteral("QueryFileGroups")
                               << QStringLiteral("FileTypeList/FileType")
                               << QStringList{QStringLiteral("8"), QStringLiteral("11")};
    QTest::newRow("empty application") << queryDocument << queryMessage.GetRequestId()
                                       << QStringLiteral("QueryFileGroups") << QStringLiteral("Application")
                                       << QStringList{QString()};

    GetUserListMessage users;
    QTest::newRow("no children") << users.ToXml() << users.GetRequestId() << QStringLiteral("GetUserList")
                                 << QStringLiteral("User") << QStringList{};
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
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<ServerOptions::Action>("action");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<quint32>("maxFrame");
    QTest::addColumn<quint32>("traceMask");
    const auto run = ServerOptions::Action::Run;
    const auto fail = ServerOptions::Action::Fail;
    const quint32 frame = ServerOptions::DefaultMaxFrame;
    QTest::newRow("defaults") << QStringList{} << run << QStringLiteral("127.0.0.1:5223") << frame << 0u;
    QTest::newRow("any free port") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} << run
                                   << QStringLiteral("127.0.0.1:0") << frame << 0u;
    QTest::newRow("v6") << QStringList{QStringLiteral("--listen"), QStringLiteral("[::1]:99")} << run
                        << QStringLiteral("::1:99") << frame << 0u;
    QTest::newRow("hex mask and frame") << QStringList{QStringLiteral("--trace-mask"), QStringLiteral("0x60"),
                                                       QStringLiteral("--max-frame"), QStringLiteral("4096")}
                                        << run << QStringLiteral("127.0.0.1:5223") << 4096u << 0x60u;
    QTest::newRow("port too big") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:65536")} << fail
                                  << QString() << frame << 0u;
    QTest::newRow("host name") << QStringList{QStringLiteral("--listen"), QStringLiteral("example.org:1")} << fail
                               << QString() << frame << 0u;
    QTest::newRow("frame with a unit") << QStringList{QStringLiteral("--max-frame"), QStringLiteral("2M")} << run
                                       << QStringLiteral("127.0.0.1:5223") << 2097152u << 0u;
    QTest::newRow("limit out of range") << QStringList{QStringLiteral("--max-connections"), QStringLiteral("0")} << fail
                                        << QString() << frame << 0u;
    QTest::newRow("limit not a number") << QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("soon")} << fail
                                        << QString() << frame << 0u;
    QTest::newRow("zero frame") << QStringList{QStringLiteral("--max-frame"), QStringLiteral("0")} << fail << QString()
                                << frame << 0u;
    QTest::newRow("bad mask") << QStringList{QStringLiteral("--trace-mask"), QStringLiteral("lots")} << fail
                              << QString() << frame << 0u;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--fast")} << fail << QString() << frame << 0u;
    QTest::newRow("stray argument") << QStringList{QStringLiteral("now")} << fail << QString() << frame << 0u;
    QTest::newRow("help wins") << QStringList{QStringLiteral("--help"), QStringLiteral("--max-frame"),
                                              QStringLiteral("0")}
                               << ServerOptions::Action::ShowHelp << QString() << frame << 0u;
    QTest::newRow("help") << QStringList{QStringLiteral("-h")} << ServerOptions::Action::ShowHelp << QString() << frame
                          << 0u;
}

void TestServerProtocol::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(ServerOptions::Action, action);
    QFETCH(QString, listen);
    QFETCH(quint32, maxFrame);
    QFETCH(quint32, traceMask);
    arguments.prepend(QStringLiteral("keldaserver"));
    const ServerOptions options = ServerOptions::parse(arguments);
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
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");
    QTest::newRow("file") << QStringLiteral("/srv/k.sqlite") << true << false << QString() << QString() << QString()
                          << 5432 << QString();
    QTest::newRow("full url") << QStringLiteral("postgresql://kelda:s%40cret@db.example:6543/archive") << true << true
                              << QStringLiteral("kelda") << QStringLiteral("s@cret") << QStringLiteral("db.example")
                              << 6543 << QStringLiteral("archive");
    QTest::newRow("default port, short scheme")
        << QStringLiteral("postgres://kelda@127.0.0.1/archive") << true << true << QStringLiteral("kelda") << QString()
        << QStringLiteral("127.0.0.1") << 5432 << QStringLiteral("archive");
    QTest::newRow("socket folder") << QStringLiteral("postgresql://kelda@localhost/archive?host=/run/postgresql")
                                   << true << true << QStringLiteral("kelda") << QString()
                                   << QStringLiteral("/run/postgresql") << 5432 << QStringLiteral("archive");
    QTest::newRow("socket folder, no host")
        << QStringLiteral("postgresql://kelda@/archive?host=/tmp/pg") << true << true << QStringLiteral("kelda")
        << QString() << QStringLiteral("/tmp/pg") << 5432 << QStringLiteral("archive");
    for (const char *bad : {"postgresql://127.0.0.1/archive", "postgresql://kelda@127.0.0.1/",
                            "postgresql://kelda@127.0.0.1:99999/archive", "postgresql://kelda@127.0.0.1/a?sslmode=x",
                            "postgresql://kelda@127.0.0.1/a/b"})
        QTest::newRow(bad) << QString::fromLatin1(bad) << false << true << QString() << QString() << QString() << 0
                           << QString();
}

void TestServerProtocol::databaseLocation()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(bool, postgres);
    DatabaseLocation location;
    QString error;
    QCOMPARE(DatabaseLocation::parse(text, &location, &error), ok);
    QCOMPARE(error.isEmpty(), ok);
    if (!ok)
        return;
    QCOMPARE(location.isPostgres(), postgres);
    if (!postgres) {
        QCOMPARE(location.file, text);
        return;
    }
    QTEST(location.user, "user");
    QTEST(location.password, "password");
    QTEST(location.host, "host");
    QTEST(location.port, "port");
    QTEST(location.name, "name");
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

QTEST_GUILESS_MAIN(TestServerProtocol)
#include "tst_serverprotocol.moc"
