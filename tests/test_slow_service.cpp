// A slow service: every read held, changes answered at once. The streamer's changes and the token grants
// reach the service while the reads are held; a poll never queues behind its own kind, so nothing stale
// piles up and nothing bursts out when the service answers again; a process stopped for a while (sleep,
// SIGSTOP) polls once when it wakes, and refreshes an expired token once.
//
// The tests assert order and counts, never durations.
#include <QtTest>

#include "auth/auth-manager.hpp"
#include "dock-probe.hpp"
#include "local-vellora-service.hpp"
#include "net/api-client.hpp"
#include "net/transfer-runner.hpp"
#include "service-test-case.hpp"
#include "test-main.hpp"
#include "test-support.hpp"
#include "ui/vellora-dock.hpp"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <memory>
#include <vector>

using Override = LocalVelloraService::Override;

namespace {

const QStringList pollPaths{"/v1/moderation", "/v1/moderation/moderate/pending-messages", "/v1/donations"};

} // namespace

class SlowServiceTest : public ServiceTestCase {
	Q_OBJECT

public:
	SlowServiceTest() : ServiceTestCase(QString(), Browser::Without) {}

private Q_SLOTS:
	void init();
	void cleanup();
	void changesReachTheServiceWhileReadsAreHeld_data();
	void changesReachTheServiceWhileReadsAreHeld();
	void onePollOfEachKindAtATime();
	void aNewLoginReadsAtOnceWhileTheLastOnesReadsAreHeld();
	void aStoppedProcessPollsOnceAndRefreshesOnce();
	void aBusyServiceIsLeftAloneAsItAsks_data();
	void aBusyServiceIsLeftAloneAsItAsks();

private:
	// Ticks enough to hold every thread a shared pool of this machine has, and more.
	void holdReadsAndTick(int ticks);
	int heldReads() const;

	AuthManager *auth = nullptr;
	ApiClient *client = nullptr;
};

void SlowServiceTest::init()
{
	ServiceTestCase::init();
	storeLogin(*service, runtime->tokenFile());
	service->setModerationEnabled(true);
	service->setPendingMessages(QJsonArray{QJsonObject{{"id", "m1"}}, QJsonObject{{"id", "m2"}}});
	service->setDonations(QJsonArray{QJsonObject{{"id", "d1"}}});
	auth = new AuthManager(*transfers);
	client = new ApiClient(*transfers, auth);
	client->setUnauthorizedHandler([this]() { auth->refreshAccessToken(); });
}

void SlowServiceTest::cleanup()
{
	service->clearOverrides();
	for (const QString &path : pollPaths)
		service->release(path);
	QVERIFY(waitUntilSettled());
	delete client;
	delete auth;
	client = nullptr;
	auth = nullptr;
	ServiceTestCase::cleanup();
}

void SlowServiceTest::holdReadsAndTick(int ticks)
{
	for (const QString &path : pollPaths)
		service->setOverride(path, Override::held());
	// What the dock's timer does every five seconds.
	for (int tick = 0; tick < ticks; ++tick) {
		client->fetchModerationStatus();
		client->fetchPendingMessages();
		client->fetchDonations();
		QTest::qWait(20);
	}
	QTRY_COMPARE(service->heldCount("/v1/donations"), 1);
}

int SlowServiceTest::heldReads() const
{
	int held = 0;
	for (const QString &path : pollPaths)
		held += service->heldCount(path);
	return held;
}

void SlowServiceTest::changesReachTheServiceWhileReadsAreHeld_data()
{
	QTest::addColumn<QString>("change");
	QTest::addColumn<QString>("path");
	QTest::newRow("accept") << "accept"
				<< "/v1/moderation/moderate/m1";
	QTest::newRow("reject") << "reject"
				<< "/v1/moderation/moderate/m2";
	QTest::newRow("moderation off") << "moderation off"
					<< "/v1/moderation";
	QTest::newRow("skip") << "skip"
			      << "/v1/donations/queue/skip";
	QTest::newRow("refresh grant") << "refresh"
				       << "/oauth/token";
}

void SlowServiceTest::changesReachTheServiceWhileReadsAreHeld()
{
	QFETCH(QString, change);
	QFETCH(QString, path);
	holdReadsAndTick(QThread::idealThreadCount() + 2);
	// Every read thread held, by more clients reading: a change that went out on a read thread would
	// wait behind them.
	std::vector<std::unique_ptr<ApiClient>> readers;
	for (int i = 0; i < TransferRunner::readThreads / int(pollPaths.size()); ++i) {
		readers.push_back(std::make_unique<ApiClient>(*transfers, auth));
		readers.back()->fetchModerationStatus();
		readers.back()->fetchPendingMessages();
		readers.back()->fetchDonations();
	}
	QTRY_VERIFY(heldReads() >= TransferRunner::readThreads);
	const int before = service->requestsTo(path).size();
	if (change == "accept")
		client->moderateMessage("m1", true);
	else if (change == "reject")
		client->moderateMessage("m2", false);
	else if (change == "moderation off")
		client->setModerationStatus(false);
	else if (change == "skip")
		client->skipCurrentDonation();
	else
		auth->refreshAccessToken();
	QTRY_COMPARE(service->requestsTo(path).size(), before + 1);
	// The reads are still held.
	QVERIFY(heldReads() >= TransferRunner::readThreads);
}

void SlowServiceTest::onePollOfEachKindAtATime()
{
	LogCapture log;
	const int ticks = QThread::idealThreadCount() + 2;
	holdReadsAndTick(ticks);
	// Each kind went out once, and the later ticks skipped it.
	for (const QString &path : pollPaths)
		QCOMPARE(service->requestsTo(path).size(), 1);
	QVERIFY(log.contains("Vellora: Poll skipped"));
	// A message accepted meanwhile: the list is read again once the read on its way has answered (it may
	// have been sent before the change), not alongside it.
	client->moderateMessage("m1", true);
	QTRY_COMPARE(service->requestsTo("/v1/moderation/moderate/m1").size(), 1);
	QTest::qWait(500);
	QCOMPARE(service->requestsTo("/v1/moderation/moderate/pending-messages").size(), 1);

	// The service answers again: no stale reads come out of a queue, only the one read again after the
	// change.
	service->clearOverrides();
	for (const QString &path : pollPaths)
		service->release(path);
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->requestsTo("/v1/moderation").size(), 1);
	QCOMPARE(service->requestsTo("/v1/donations").size(), 1);
	QCOMPARE(service->requestsTo("/v1/moderation/moderate/pending-messages").size(), 2);
	// And the next tick reads each kind once.
	client->fetchModerationStatus();
	client->fetchPendingMessages();
	client->fetchDonations();
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->requestsTo("/v1/moderation").size(), 2);
	QCOMPARE(service->requestsTo("/v1/donations").size(), 2);
	QCOMPARE(service->requestsTo("/v1/moderation/moderate/pending-messages").size(), 3);
}

void SlowServiceTest::aNewLoginReadsAtOnceWhileTheLastOnesReadsAreHeld()
{
	holdReadsAndTick(2);
	auth->logout();
	// The logout ended the login whose reads are held: the next login's first reads (its name, the
	// moderation status) must not wait for them.
	client->fetchDonations();
	QTRY_COMPARE(service->requestsTo("/v1/donations").size(), 2);
	QTRY_COMPARE(service->heldCount("/v1/donations"), 2);
}

void SlowServiceTest::aStoppedProcessPollsOnceAndRefreshesOnce()
{
	VelloraDock dock(*transfers);
	QVERIFY(waitUntilSettled());
	service->clearRequests();
	service->expireAccessTokens();
	// The user-interface thread stopped for more than two ticks, as a process stopped or a machine asleep.
	QThread::sleep(11);
	QTest::qWait(1000);
	QVERIFY(waitUntilSettled());
	// One round of polls (each answered 401), one refresh, then the next tick with the new token.
	QCOMPARE(service->requestsTo("/v1/donations").size(), 1);
	QCOMPARE(service->requestsTo("/v1/moderation").size(), 1);
	QCOMPARE(service->tokenGrantCount("refresh_token"), 1);
	QTRY_COMPARE_WITH_TIMEOUT(service->requestsTo("/v1/donations").size(), 2, 7000);
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->tokenGrantCount("refresh_token"), 1);
	QVERIFY(!button(&dock, "Wyloguj")->isHidden());
}

void SlowServiceTest::aBusyServiceIsLeftAloneAsItAsks_data()
{
	QTest::addColumn<int>("status");
	QTest::addColumn<QByteArray>("retryAfter");
	QTest::addColumn<bool>("paused");
	const QByteArray inThreeSeconds = QLocale::c()
						  .toString(QDateTime::currentDateTimeUtc().addSecs(3),
							    QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"))
						  .toLatin1() +
					  " GMT";
	QTest::newRow("503, seconds") << 503 << QByteArray("2") << true;
	QTest::newRow("429, seconds") << 429 << QByteArray("2") << true;
	QTest::newRow("503, HTTP date") << 503 << QByteArray("an HTTP date 3 s ahead") << true;
	QTest::newRow("503 without Retry-After") << 503 << QByteArray() << false;
	QTest::newRow("500 with Retry-After") << 500 << QByteArray("2") << false;
}

void SlowServiceTest::aBusyServiceIsLeftAloneAsItAsks()
{
	QFETCH(int, status);
	QFETCH(QByteArray, retryAfter);
	QFETCH(bool, paused);
	const QString busy = "/v1/donations";
	if (retryAfter.startsWith("an HTTP date"))
		retryAfter = QLocale::c()
				     .toString(QDateTime::currentDateTimeUtc().addSecs(3),
					       QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
				     .toLatin1();
	Override answer = Override::reply(status, "{}").onlyFor(1);
	if (!retryAfter.isEmpty())
		answer = answer.withHeader("Retry-After: " + retryAfter);
	service->setOverride(busy, answer);
	LogCapture log;
	client->fetchDonations();
	QTRY_COMPARE(service->requestsTo(busy).size(), 1);
	QVERIFY(waitUntilSettled());

	// The next tick: the busy kind waits if the service asked, the other kinds and the changes do not.
	client->fetchDonations();
	client->fetchModerationStatus();
	client->moderateMessage("m1", true);
	QTRY_COMPARE(service->requestsTo("/v1/moderation/moderate/m1").size(), 1);
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->requestsTo("/v1/moderation").size(), 1);
	QCOMPARE(service->requestsTo(busy).size(), paused ? 1 : 2);
	QCOMPARE(log.contains("the service asked to wait"), paused);
	if (!paused)
		return;
	// Once the time asked for has passed, the kind is read again at the next tick.
	const auto tickReadsTheBusyKind = [this, &busy]() {
		client->fetchDonations();
		return service->requestsTo(busy).size() >= 2;
	};
	QTRY_VERIFY_WITH_TIMEOUT(tickReadsTheBusyKind(), 10000);
}

VELLORA_TEST_MAIN(SlowServiceTest, QApplication)
#include "test_slow_service.moc"
