// Faults a stream can meet: a misbehaving service, token expiry after token expiry, a process killed
// while it saves the login, a listener fed garbage, and what the debug log of a whole run holds.
#include <QtTest>

#include <algorithm>

#include "auth/auth-manager.hpp"
#include "local-vellora-service.hpp"
#include "net/api-client.hpp"
#include "test-browser.hpp"
#include "dock-probe.hpp"
#include "test-main.hpp"
#include "service-test-case.hpp"
#include "test-support.hpp"
#include "ui/vellora-dock.hpp"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

using Override = LocalVelloraService::Override;

namespace {

QJsonObject record(const QString &id)
{
	return QJsonObject{{"id", id}, {"nickname", "Donor " + id}, {"amount", 5}, {"currency", "PLN"}};
}

qint64 residentKiB()
{
	QFile status(QStringLiteral("/proc/self/status"));
	if (!status.open(QIODevice::ReadOnly))
		return 0;
	for (const QByteArray &line : status.readAll().split('\n')) {
		if (line.startsWith("VmRSS:"))
			return line.mid(6).trimmed().split(' ').first().toLongLong();
	}
	return 0;
}

const QString pendingTitle = QString::fromUtf8("Oczekujące na moderację");
const QString donationsTitle = QStringLiteral("Ostatnie wpłaty");
} // namespace

class FaultsTest : public ServiceTestCase {
	Q_OBJECT

public:
	FaultsTest() : ServiceTestCase(QStringLiteral("Streamer Ala")) {}

private Q_SLOTS:

	void serviceFaultsKeepTheDocksState_data();
	void serviceFaultsKeepTheDocksState();
	void thousandExpiriesInARowNeverLogOut();
	void killedWhileSavingLeavesOldOrNewLogin();
	void listenerSurvivesGarbageAndStillLogsIn();
	void debugLogOfAWholeRunHoldsNoSecret();

private:
};

void FaultsTest::serviceFaultsKeepTheDocksState_data()
{
	QTest::addColumn<int>("kind");
	QTest::addColumn<QString>("error"); // the apiError text; empty: the replies count as successes
	QTest::newRow("500") << 0 << "HTTP 500: ";
	QTest::newRow("401 on every request") << 1 << "HTTP 401: ";
	QTest::newRow("10 MB error page") << 2 << "HTTP 500: ";
	QTest::newRow("connection reset") << 3 << "HTTP -1: Server returned nothing (no headers, no data)";
	QTest::newRow("answer after 35 s") << 4 << "HTTP -1: Timeout was reached";
	QTest::newRow("non-JSON success") << 5 << QString();
}

void FaultsTest::serviceFaultsKeepTheDocksState()
{
	QFETCH(int, kind);
	QFETCH(QString, error);
	storeLogin(*service, runtime->tokenFile());
	service->setModerationEnabled(true);
	service->setPendingMessages(QJsonArray{record("m1")});
	service->setDonations(QJsonArray{record("d1")});
	VelloraDock dock(*transfers);
	QTRY_COMPARE(statusLabel(&dock)->text(), QStringLiteral("Streamer Ala"));
	QTRY_VERIFY(!button(&dock, QString::fromUtf8("Włącz moderację"))->isEnabled());
	QMetaObject::invokeMethod(&dock, "pollData");
	QTRY_COMPARE(listIn(&dock, pendingTitle)->count(), 1);
	QTRY_COMPARE(listIn(&dock, donationsTitle)->count(), 1);

	Override fault;
	switch (kind) {
	case 0:
		fault = Override::reply(500, R"({"error":"internal"})");
		break;
	case 1:
		fault = Override::reply(401, R"({"error":"invalid_token"})");
		break;
	case 2:
		fault = Override::reply(500, QByteArray(10 * 1024 * 1024, 'x'));
		break;
	case 3:
		fault = Override::dropped();
		break;
	case 4:
		fault = Override::held();
		break;
	default:
		fault = Override::reply(200, "<html>maintenance</html>");
		break;
	}
	// A hanging answer lasts the whole 30 s limit, so that one goes to a single endpoint; the others go to
	// all three.
	QStringList paths{"/v1/donations"};
	if (kind != 4)
		paths << "/v1/moderation"
		      << "/v1/moderation/moderate/pending-messages";
	for (const QString &path : paths)
		service->setOverride(path, fault);
	// The test drives the polls itself, once the reads of the last poll have all answered (a poll skips a
	// kind still on its way).
	dock.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly)->stop();
	QVERIFY(waitUntilSettled());

	LogCapture log;
	QMetaObject::invokeMethod(&dock, "pollData");
	if (!error.isEmpty()) {
		QTRY_COMPARE_WITH_TIMEOUT(log.matching("[vellora-obs-plugin] Vellora API error: " + error).size(),
					  int(paths.size()), 90000);
		// Nothing the streamer sees has changed, and the login is intact.
		QCOMPARE(listIn(&dock, pendingTitle)->count(), 1);
		QCOMPARE(listIn(&dock, donationsTitle)->count(), 1);
		QVERIFY(!button(&dock, QString::fromUtf8("Wyłącz moderację"))->isHidden());
		QVERIFY(button(&dock, "Zaloguj")->isHidden());
		QCOMPARE(statusLabel(&dock)->text(), QStringLiteral("Streamer Ala"));
		QVERIFY(!log.contains("Vellora: Logged out"));
		for (const QString &line : log.matching("Error response body"))
			QVERIFY(line.size() < 600);
	} else {
		// Unreadable successes read leniently: empty lists, moderation reported off.
		QTRY_COMPARE(listIn(&dock, donationsTitle)->count(), 0);
		QTRY_VERIFY(!button(&dock, QString::fromUtf8("Włącz moderację"))->isHidden());
	}
	QVERIFY(QFile::exists(runtime->tokenFile()));

	// The next good replies bring everything back.
	service->clearOverrides();
	service->setModerationEnabled(true);
	service->addDonation(record("d2"));
	QMetaObject::invokeMethod(&dock, "pollData");
	QTRY_COMPARE_WITH_TIMEOUT(listIn(&dock, donationsTitle)->count(), 2, 10000);
}

void FaultsTest::thousandExpiriesInARowNeverLogOut()
{
	storeLogin(*service, runtime->tokenFile());
	AuthManager auth(*transfers);
	ApiClient client(*transfers, &auth);
	client.setUnauthorizedHandler([&auth]() { auth.refreshAccessToken(); });
	QSignalSpy errors(&client, &ApiClient::apiError);
	LogCapture log;
	const int rounds = qEnvironmentVariableIntValue("VELLORA_EXPIRY_ROUNDS") > 0
				   ? qEnvironmentVariableIntValue("VELLORA_EXPIRY_ROUNDS")
				   : 1000;
	for (int round = 1; round <= rounds; ++round) {
		service->expireAccessTokens();
		const QString expired = auth.accessToken();
		// A poll's three reads and a click, all on their way with the expired token.
		client.fetchModerationStatus();
		client.fetchPendingMessages();
		client.skipCurrentDonation();
		client.fetchDonations();
		QVERIFY(waitUntil([&]() {
			return service->tokenGrantCount("refresh_token") == round && errors.count() == 4 * round &&
			       auth.accessToken() != expired;
		}));
	}
	// Requests after the last refresh get through.
	QSignalSpy donations(&client, &ApiClient::donationsReceived);
	client.fetchDonations();
	QTRY_COMPARE(donations.count(), 1);

	qInfo("%d expiries: %d refresh grants, %d refused, %d logouts", rounds,
	      service->tokenGrantCount("refresh_token"), service->refusedRefreshCount(),
	      int(log.matching("Vellora: Logged out").size()));
	QCOMPARE(service->tokenGrantCount("refresh_token"), rounds);
	QCOMPARE(service->refusedRefreshCount(), 0);
	QCOMPARE(log.matching("Vellora: Logged out").size(), 0);
	QVERIFY(auth.isAuthenticated());
}

namespace {
// The round a token file of the token saver holds, or -1 when it is not one whole round.
qint64 savedRound(const QByteArray &content)
{
	const QJsonObject object = QJsonDocument::fromJson(content).object();
	const QString access = object.value("access_token").toString();
	const QString refresh = object.value("refresh_token").toString();
	bool valid = false;
	const qint64 round = refresh.mid(int(qstrlen("refresh-"))).toLongLong(&valid);
	if (!valid || !refresh.startsWith("refresh-"))
		return -1;
	const int padding = round % 2 == 0 ? 2000 : 3000;
	return access == QStringLiteral("access-%1-").arg(round) + QString(padding, 'a') ? round : -1;
}

// The last round the saver said it saved, or -1.
qint64 lastSaidRound(const QByteArray &said)
{
	qint64 round = -1;
	for (const QByteArray &line : said.split('\n')) {
		if (line.startsWith("saved "))
			round = line.mid(6).toLongLong();
	}
	return round;
}
} // namespace

void FaultsTest::killedWhileSavingLeavesOldOrNewLogin()
{
	QTemporaryDir config;
	const QString file = config.path() + "/vellora-obs-plugin/tokens.json";
	const int runs = qEnvironmentVariableIntValue("VELLORA_KILL_RUNS") > 0
				 ? qEnvironmentVariableIntValue("VELLORA_KILL_RUNS")
				 : 100;
	int missing = 0, asSaid = 0, next = 0, earlier = 0;
	qint64 previous = -1; // what the file held after the run before
	for (int run = 0; run < runs; ++run) {
		QProcess saver;
		saver.start(QStringLiteral(VELLORA_TOKEN_SAVER), {config.path()});
		QVERIFY(saver.waitForReadyRead(20000));
		QByteArray said;
		// The first run is killed only after two rounds were saved whole; the others at a random moment.
		if (run == 0) {
			while (lastSaidRound(said) < 1 && saver.waitForReadyRead(20000))
				said += saver.readAllStandardOutput();
			QVERIFY(lastSaidRound(said) >= 1);
			QThread::usleep(QRandomGenerator::global()->bounded(2000));
		} else {
			QThread::usleep(QRandomGenerator::global()->bounded(20000));
		}
		::kill(static_cast<pid_t>(saver.processId()), SIGKILL);
		QVERIFY(saver.waitForFinished(5000));
		said += saver.readAllStandardOutput();
		const qint64 last = lastSaidRound(said);
		QFile tokens(file);
		if (!tokens.exists()) {
			QVERIFY2(last < 0 && previous < 0, "a save that said it finished left no file");
			++missing;
			continue;
		}
		QVERIFY(tokens.open(QIODevice::ReadOnly));
		const qint64 round = savedRound(tokens.readAll());
		QVERIFY2(round >= 0, qPrintable(QStringLiteral("run %1: %2 bytes").arg(run).arg(tokens.size())));
		// The round it said it saved last, or the next one, whose save was under way; before it said
		// anything, what the run before left, or its first round.
		const bool rightRound =
			last >= 0 ? round == last || round == last + 1 : round == previous || round == 0;
		QVERIFY2(rightRound,
			 qPrintable(QStringLiteral("run %1: the file holds round %2, the saver said %3 last "
						   "(the run before left %4)")
					    .arg(run)
					    .arg(round)
					    .arg(last)
					    .arg(previous)));
		asSaid += last >= 0 && round == last;
		next += last >= 0 && round == last + 1;
		earlier += last < 0;
		previous = round;
		struct stat info {};
		QCOMPARE(stat(QFile::encodeName(file).constData(), &info), 0);
		QCOMPARE(info.st_mode & 0777, 0600u);
	}
	const int leftovers =
		static_cast<int>(QDir(config.path() + "/vellora-obs-plugin").entryList(QDir::Files).size()) - 1;
	qInfo("%d kills: %d the round said last, %d the next round, %d before any round was said, %d before the "
	      "first save, %d temporary files left",
	      runs, asSaid, next, earlier, missing, leftovers);
}

void FaultsTest::listenerSurvivesGarbageAndStillLogsIn()
{
	browser->follow = false;
	AuthManager auth(*transfers);
	QSignalSpy complete(&auth, &AuthManager::authenticationComplete);
	auth.startLogin();
	const QUrl authorize = browser->opened.first();
	const quint16 port = static_cast<quint16>(
		QUrl(QUrlQuery(authorize).queryItemValue("redirect_uri", QUrl::FullyDecoded)).port());
	QVERIFY(port >= 38080 && port <= 38084);

	const qint64 before = residentKiB();
	std::vector<std::unique_ptr<QTcpSocket>> idle;
	// Those the listener must close at once: a TLS hello, an oversized line, a request that is not a GET.
	std::vector<std::unique_ptr<QTcpSocket>> refused;
	const QByteArray kinds[] = {
		QByteArray("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n", 13), // a TLS hello
		QByteArray("GET /callback?code=abc&state="),                        // cut short
		QByteArray("GET /" + QByteArray(9000, 'a')),                        // oversized
		QByteArray("POST /callback HTTP/1.1\r\n\r\n"),                      // not a GET
		QByteArray(),                                                       // idle
	};
	for (int batch = 0; batch < 20; ++batch) {
		std::vector<std::unique_ptr<QTcpSocket>> sockets;
		for (int i = 0; i < 50; ++i) {
			auto socket = std::make_unique<QTcpSocket>();
			socket->connectToHost(QHostAddress::LocalHost, port);
			sockets.push_back(std::move(socket));
		}
		QTest::qWait(20);
		for (int i = 0; i < 50; ++i) {
			const QByteArray &bytes = kinds[(batch * 50 + i) % 5];
			if (!bytes.isEmpty())
				sockets[static_cast<size_t>(i)]->write(bytes);
		}
		QTest::qWait(20);
		for (int i = 0; i < 50; ++i) {
			const int kind = (batch * 50 + i) % 5;
			if (kind == 4)
				idle.push_back(std::move(sockets[static_cast<size_t>(i)]));
			else if (kind != 1)
				refused.push_back(std::move(sockets[static_cast<size_t>(i)]));
		}
	}
	QTRY_VERIFY_WITH_TIMEOUT(std::all_of(refused.begin(), refused.end(),
					     [](const std::unique_ptr<QTcpSocket> &socket) {
						     return socket->state() == QAbstractSocket::UnconnectedState;
					     }),
				 30000);
	const qint64 after = residentKiB();
	qInfo("1000 hostile connections (%d left idle): resident memory %lld KiB -> %lld KiB", int(idle.size()), before,
	      after);
	QVERIFY2(after - before < 32 * 1024, qPrintable(QString::number(after - before)));
	QCOMPARE(complete.count(), 0);

	// The real browser still gets through, with the idle connections still open.
	browser->load(authorize);
	QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
	QVERIFY(complete.at(0).at(0).toBool());
}

void FaultsTest::debugLogOfAWholeRunHoldsNoSecret()
{
	service->setModerationEnabled(true);
	service->setPendingMessages(QJsonArray{record("m1")});
	LogCapture log;
	{
		VelloraDock dock(*transfers);
		QTest::mouseClick(button(&dock, "Zaloguj"), Qt::LeftButton);
		QTRY_COMPARE_WITH_TIMEOUT(statusLabel(&dock)->text(), QStringLiteral("Streamer Ala"), 10000);
		QTRY_VERIFY(!button(&dock, QString::fromUtf8("Włącz moderację"))->isEnabled());
		QMetaObject::invokeMethod(&dock, "pollData");
		QTRY_COMPARE(listIn(&dock, pendingTitle)->count(), 1);

		service->expireAccessTokens();
		QMetaObject::invokeMethod(&dock, "pollData");
		QTRY_VERIFY(log.contains("Vellora: Token refreshed"));
		QVERIFY(waitUntilSettled());
		QMetaObject::invokeMethod(&dock, "pollData");
		QTRY_COMPARE(service->requestsTo("/v1/donations").size(), 3);

		struct stat info {};
		QCOMPARE(stat(QFile::encodeName(runtime->tokenFile()).constData(), &info), 0);
		QCOMPARE(info.st_mode & 0777, 0600u);
		QTest::mouseClick(button(&dock, "Wyloguj"), Qt::LeftButton);
	}
	QStringList secrets = service->issuedSecrets();
	for (const auto &request : service->requestsTo("/oauth/token")) {
		const QUrlQuery form(QString::fromUtf8(request.body));
		if (form.hasQueryItem("code_verifier"))
			secrets.append(form.queryItemValue("code_verifier", QUrl::FullyDecoded));
	}
	QVERIFY(secrets.size() >= 5);
	QVERIFY(!log.atLevel(LOG_DEBUG).isEmpty());
	const QString all = log.all();
	for (const QString &secret : secrets)
		QVERIFY2(!all.contains(secret), qPrintable(secret));
}

VELLORA_TEST_MAIN(FaultsTest, QApplication)
#include "test_faults.moc"
