// One token file shared by two OBS instances, and the saves behind it: refreshes that cross, a refusal
// that may only mean the other instance rotated the tokens first, the exit's retry of a failed save, and
// a slow disk that the window thread must never wait for.
#include <QtTest>

#include "auth/auth-manager.hpp"
#include "auth/token-store.hpp"
#include "local-vellora-service.hpp"
#include "net/api-client.hpp"
#include "service-test-case.hpp"
#include "test-main.hpp"
#include "test-support.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTimer>

#include <atomic>

using Override = LocalVelloraService::Override;

namespace {

QString tokenIn(const QString &path, const char *name)
{
	return QJsonDocument::fromJson(readFileBytes(path)).object().value(QLatin1String(name)).toString();
}

// What happened, in order, on whichever thread: the slowed save's steps and the window thread's markers.
class EventLog {
public:
	void add(const QString &event)
	{
		QMutexLocker lock(&mutex);
		events.append(event);
	}
	QStringList all() const
	{
		QMutexLocker lock(&mutex);
		return events;
	}
	bool lastIs(const QString &event) const
	{
		QMutexLocker lock(&mutex);
		return !events.isEmpty() && events.last() == event;
	}

private:
	mutable QMutex mutex;
	QStringList events;
};
} // namespace

class SharedLoginTest : public ServiceTestCase {
	Q_OBJECT

private Q_SLOTS:
	void cleanup()
	{
		onTokenSaveFileCreated(nullptr);
		ServiceTestCase::cleanup();
	}

	void refreshesThatCrossKeepBothLoggedIn_data();
	void refreshesThatCrossKeepBothLoggedIn();
	void refusalDeletesOnlyAFileThatHoldsTheRefusedToken_data();
	void refusalDeletesOnlyAFileThatHoldsTheRefusedToken();
	void exitRetryTakesAnotherInstancesNewerPair_data();
	void exitRetryTakesAnotherInstancesNewerPair();
	void noGrantStartsAfterTheExit();
	void windowThreadNeverWaitsForASlowSave_data();
	void windowThreadNeverWaitsForASlowSave();
};

void SharedLoginTest::refreshesThatCrossKeepBothLoggedIn_data()
{
	QTest::addColumn<int>("saveMs");
	QTest::newRow("10 ms save") << 10;
	QTest::newRow("100 ms save") << 100;
	QTest::newRow("1000 ms save") << 1000;
}

void SharedLoginTest::refreshesThatCrossKeepBothLoggedIn()
{
	QFETCH(int, saveMs);
	const QString path = runtime->tokenFile();
	storeLogin(*service, path);
	// Two OBS instances started with the same login, both hit by a 401 at nearly the same moment.
	AuthManager winner(*transfers);
	AuthManager loser(*transfers);
	LogCapture log;
	// The winner's save is slow; it notes whether its temporary file was still there when it had written.
	std::atomic<int> savesStarted{0};
	std::atomic<int> temporaryFilesLost{0};
	onTokenSaveFileCreated([&](const QString &temporary) {
		++savesStarted;
		QThread::msleep(static_cast<unsigned long>(saveMs));
		if (!QFile::exists(temporary))
			++temporaryFilesLost;
	});
	// The first grant to arrive rotates the refresh token; the second, with the same token, is refused.
	service->setOverride("/oauth/token", Override::held().onlyFor(2));
	winner.refreshAccessToken();
	QTRY_COMPARE(service->heldCount("/oauth/token"), 1);
	loser.refreshAccessToken();
	QTRY_COMPARE(service->heldCount("/oauth/token"), 2);
	service->releaseOldest("/oauth/token");
	QVERIFY(waitUntil([&]() { return savesStarted.load() == 1; }));
	service->releaseOldest("/oauth/token");
	QVERIFY(waitUntilSettled());

	QCOMPARE(service->refusedRefreshCount(), 1);
	QCOMPARE(savesStarted.load(), 1);
	QCOMPARE(temporaryFilesLost.load(), 0);
	QVERIFY2(!log.contains("Vellora: Logged out"), qPrintable(log.all()));
	QVERIFY2(!log.contains("could not be saved"), qPrintable(log.all()));
	QVERIFY(winner.isAuthenticated());
	QVERIFY(loser.isAuthenticated());
	QCOMPARE(loser.accessToken(), winner.accessToken());
	QCOMPARE(tokenIn(path, "access_token"), winner.accessToken());
	QVERIFY(QDir(QFileInfo(path).path()).entryList({"tokens.json.save-*"}, QDir::Files).isEmpty());

	// The file's pair is the live one: either instance refreshes with it.
	log.clear();
	loser.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refresh"), 10000);
	QVERIFY(waitUntilSettled());
	QVERIFY2(log.lines().contains("[vellora-obs-plugin] Vellora: Token refreshed"), qPrintable(log.all()));
	QCOMPARE(service->refusedRefreshCount(), 1);
}

void SharedLoginTest::refusalDeletesOnlyAFileThatHoldsTheRefusedToken_data()
{
	QTest::addColumn<int>("fileHolds");
	QTest::addColumn<bool>("loggedIn");
	QTest::addColumn<bool>("fileKept");
	QTest::newRow("the refused token") << 0 << false << false;
	QTest::newRow("the pair read at start; the refused one was never saved") << 1 << false << true;
	QTest::newRow("another instance's pair, saved while the refusal was on its way") << 2 << true << true;
}

void SharedLoginTest::refusalDeletesOnlyAFileThatHoldsTheRefusedToken()
{
	QFETCH(int, fileHolds);
	QFETCH(bool, loggedIn);
	QFETCH(bool, fileKept);
	const QString path = runtime->tokenFile();
	storeLogin(*service, path);
	const QByteArray readAtStart = readFileBytes(path);
	AuthManager auth(*transfers);
	LogCapture log;
	if (fileHolds == 1) {
		// A refresh whose save failed (a folder where the file belongs): its pair lives in memory only.
		QVERIFY(QFile::remove(path));
		QVERIFY(QDir().mkpath(path));
		auth.refreshAccessToken();
		QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed, but the tokens could not be saved"),
					 10000);
		QVERIFY(waitUntilSettled());
		QVERIFY(QDir().rmdir(path));
		QFile file(path);
		QVERIFY(file.open(QIODevice::WriteOnly));
		file.write(readAtStart);
	}
	service->setOverride("/oauth/token",
			     Override::reply(400, R"({"error":"invalid_grant"})").heldBack().onlyFor(1));
	auth.refreshAccessToken();
	QTRY_COMPARE(service->heldCount("/oauth/token"), 1);
	if (fileHolds == 2)
		storeLogin(*service, path);
	const QByteArray beforeTheRefusal = readFileBytes(path);
	service->release("/oauth/token");
	QVERIFY(waitUntilSettled());

	QVERIFY(log.contains("Vellora: Token refresh failed"));
	QCOMPARE(auth.isAuthenticated(), loggedIn);
	QCOMPARE(log.contains("Vellora: Logged out"), !loggedIn);
	QCOMPARE(QFile::exists(path), fileKept);
	if (fileKept)
		QCOMPARE(readFileBytes(path), beforeTheRefusal);
	if (loggedIn)
		QCOMPARE(auth.accessToken(), tokenIn(path, "access_token"));
}

void SharedLoginTest::exitRetryTakesAnotherInstancesNewerPair_data()
{
	QTest::addColumn<bool>("anotherInstanceSaved");
	QTest::newRow("the file holds the pair this instance read") << false;
	QTest::newRow("another instance saved a newer pair") << true;
}

void SharedLoginTest::exitRetryTakesAnotherInstancesNewerPair()
{
	QFETCH(bool, anotherInstanceSaved);
	const QString path = runtime->tokenFile();
	storeLogin(*service, path);
	const QByteArray readAtStart = readFileBytes(path);
	QByteArray othersPair;
	{
		AuthManager auth(*transfers);
		LogCapture log;
		// The refresh's save fails: its pair lives in memory only, and the exit tries the save again.
		QVERIFY(QFile::remove(path));
		QVERIFY(QDir().mkpath(path));
		auth.refreshAccessToken();
		QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed, but the tokens could not be saved"),
					 10000);
		QVERIFY(waitUntilSettled());
		QVERIFY(QDir().rmdir(path));
		const QString inUse = auth.accessToken();
		if (anotherInstanceSaved) {
			storeLogin(*service, path);
			othersPair = readFileBytes(path);
		} else {
			QFile file(path);
			QVERIFY(file.open(QIODevice::WriteOnly));
			file.write(readAtStart);
		}

		auth.saveUnsavedTokens();
		if (anotherInstanceSaved) {
			QCOMPARE(readFileBytes(path), othersPair);
			QCOMPARE(auth.accessToken(), tokenIn(path, "access_token"));
		} else {
			QCOMPARE(tokenIn(path, "access_token"), inUse);
		}
	} // the dock goes, and its manager tries a failed save once more
	QVERIFY(waitUntilSettled());
	if (anotherInstanceSaved)
		QCOMPARE(readFileBytes(path), othersPair);

	// The next start refreshes with what the file holds.
	LogCapture log;
	AuthManager next(*transfers);
	QVERIFY(next.isAuthenticated());
	next.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refresh"), 10000);
	QVERIFY2(log.lines().contains("[vellora-obs-plugin] Vellora: Token refreshed"), qPrintable(log.all()));
	QCOMPARE(service->refusedRefreshCount(), 0);
}

void SharedLoginTest::noGrantStartsAfterTheExit()
{
	storeLogin(*service, runtime->tokenFile());
	AuthManager auth(*transfers);
	ApiClient client(*transfers, &auth);
	client.setUnauthorizedHandler([&auth]() { auth.refreshAccessToken(); });
	QSignalSpy errors(&client, &ApiClient::apiError);
	// OBS's exit event: the dock saves what it must.
	auth.saveUnsavedTokens();

	// A 401 that arrives afterwards, and a refresh asked for directly.
	service->expireAccessTokens();
	client.fetchDonations();
	QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
	auth.refreshAccessToken();
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->requestsTo("/oauth/token").size(), 0);
	QVERIFY(auth.isAuthenticated());
}

void SharedLoginTest::windowThreadNeverWaitsForASlowSave_data()
{
	QTest::addColumn<int>("action");
	QTest::addColumn<QString>("marker");
	QTest::newRow("logout while a refresh's save is under way") << 0 << "logout returned";
	QTest::newRow("new login while a refresh's save is under way") << 1 << "login started";
	QTest::newRow("the login's own save") << 2 << "window turn";
}

void SharedLoginTest::windowThreadNeverWaitsForASlowSave()
{
	QFETCH(int, action);
	QFETCH(QString, marker);
	const QString path = runtime->tokenFile();
	if (action != 2)
		storeLogin(*service, path);
	AuthManager auth(*transfers);
	QSignalSpy complete(&auth, &AuthManager::authenticationComplete);
	EventLog events;
	// A busy disk: every save takes a second between creating its temporary file and writing it.
	onTokenSaveFileCreated([&events](const QString &) {
		events.add(QStringLiteral("save starts"));
		QThread::msleep(1000);
		events.add(QStringLiteral("save ends"));
	});
	// The window thread's turns, timed for the record, and marked while a save is under way.
	qint64 longestTurnMs = 0;
	QElapsedTimer sinceLastTurn;
	sinceLastTurn.start();
	QTimer turns;
	turns.setInterval(5);
	connect(&turns, &QTimer::timeout, this, [&]() {
		longestTurnMs = qMax(longestTurnMs, sinceLastTurn.restart());
		if (action == 2 && events.lastIs(QStringLiteral("save starts")))
			events.add(QStringLiteral("window turn"));
	});

	QElapsedTimer call;
	qint64 callMs = 0;
	if (action == 2) {
		turns.start();
		auth.startLogin();
		QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
	} else {
		auth.refreshAccessToken();
		QVERIFY(waitUntil([&]() { return events.lastIs(QStringLiteral("save starts")); }));
		turns.start();
		sinceLastTurn.restart();
		call.start();
		if (action == 0)
			auth.logout();
		else
			auth.startLogin();
		callMs = call.elapsed();
		events.add(marker);
	}
	QVERIFY(waitUntil([&]() { return events.all().count(QStringLiteral("save ends")) >= 1; }));
	QVERIFY(waitUntilSettled());
	if (action == 1)
		QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
	QVERIFY(waitUntilSettled());
	turns.stop();
	onTokenSaveFileCreated(nullptr);
	qInfo("longest window turn %lld ms, the call took %lld ms, with a 1000 ms save", longestTurnMs, callMs);

	const QStringList seen = events.all();
	QVERIFY2(seen.size() >= 3, qPrintable(seen.join(", ")));
	// The window thread's marker comes after the slowed save began and before any save ended (a new
	// login's own save may begin meanwhile).
	QVERIFY2(seen.indexOf("save starts") == 0 && seen.indexOf(marker) == 1 && seen.indexOf("save ends") > 1,
		 qPrintable(seen.join(", ")));
	QCOMPARE(seen.count("save starts"), action == 1 ? 2 : 1);
	QCOMPARE(seen.count("save ends"), seen.count("save starts"));
	if (action == 0) {
		// The refresh's pair belongs to the login that ended: nothing of it is left on disk.
		QVERIFY(!auth.isAuthenticated());
		QVERIFY(!QFile::exists(path));
	} else {
		QVERIFY(complete.at(0).at(0).toBool());
		QCOMPARE(tokenIn(path, "access_token"), auth.accessToken());
	}
	QVERIFY(QDir(QFileInfo(path).path()).entryList({"tokens.json.save-*"}, QDir::Files).isEmpty());
}

VELLORA_TEST_MAIN(SharedLoginTest, QApplication)
#include "test_shared_login.moc"
