// The service client against the local service: headers, success rule, errors and 401 refresh, every
// endpoint, the donation record and the update check.
#include <QtTest>

#include "auth/auth-manager.hpp"
#include "local-vellora-service.hpp"
#include "net/api-client.hpp"
#include "net/donation-message.hpp"
#include "net/retry-after.hpp"
#include "base/plugin-constants.hpp"
#include "test-main.hpp"
#include "service-test-case.hpp"
#include "test-support.hpp"

#include <memory>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVersionNumber>

#include <obs.h>

using Override = LocalVelloraService::Override;

// Each slot gets a fresh AuthManager and ApiClient from init(), both built on the base case's
// shared transfers. The slot then drives the local service through overrides and reads back what
// the service recorded: request lines, headers, bodies, token grants and held replies.
class ApiTest : public ServiceTestCase {
	Q_OBJECT

public:
	ApiTest() : ServiceTestCase(QString(), Browser::Without) {}

private Q_SLOTS:
	void init();
	void cleanup();

	void signalsInDeclarationOrder();
	void headersGoOutInNameOrder();
	void withoutLoginNoAuthorizationIsSent();
	void successRule_data();
	void successRule();
	void expiredTokenIsRefreshedOnceAndUsedNext();
	void threeRejectionsAtOnceShareOneRefresh();
	void outcomeForAGoneClientIsDropped();
	void overlappingCallsArriveInCompletionOrder();
	void repliesOfAnEndedLoginAreDropped_data();
	void repliesOfAnEndedLoginAreDropped();
	void userInfo_data();
	void userInfo();
	void moderationStatus_data();
	void moderationStatus();
	void setModerationSendsIndentedBodyAndEmitsRequestedValue_data();
	void setModerationSendsIndentedBodyAndEmitsRequestedValue();
	void lists_data();
	void lists();
	void moderateSendsActionThenRereadsPending_data();
	void moderateSendsActionThenRereadsPending();
	void moderateFailureNamesItsMessage_data();
	void moderateFailureNamesItsMessage();
	void moderateKeepsTheIdentifierOneSegment_data();
	void moderateKeepsTheIdentifierOneSegment();
	void skipPostsEmptyObject();
	void donationRecord_data();
	void donationRecord();
	void updateCheck_data();
	void updateCheck();
	void retryAfterInEveryForm_data();
	void retryAfterInEveryForm();

private:
	// Returns the newest request the service recorded for the path, or a default Request when
	// there is none. A test whose call never reached the path then fails on a field comparison
	// rather than on last() of an empty list.
	LocalVelloraService::Request lastRequestTo(const QString &path) const;

	// Owned by the test: created in init() and deleted in cleanup(). The client is given this
	// pointer, so the client must be deleted first.
	AuthManager *auth = nullptr;
	// Replaced in outcomeForAGoneClientIsDropped after that test deletes it, so cleanup() always
	// has a client of its own to delete.
	ApiClient *client = nullptr;
	// Only the first string is used here: it is the access token the service issued, and the
	// expected Bearer value in the header checks.
	QPair<QString, QString> login;
};

// The base init must run first, because the service, runtime and transfers used below come from
// it.
void ApiTest::init()
{
	ServiceTestCase::init();
	// The login is written to the token file before the manager exists. The manager therefore
	// starts logged in with it, and headersGoOutInNameOrder and updateCheck expect exactly this
	// access token as the Bearer value.
	login = storeLogin(*service, runtime->tokenFile());
	auth = new AuthManager(*transfers);
	client = new ApiClient(*transfers, auth);
	// On a 401 the client runs this handler, which starts one token refresh. The tests below show
	// the failed call itself is reported as an error, not retried.
	client->setUnauthorizedHandler([this]() { auth->refreshAccessToken(); });
}

// Reverse order of init(): the client first, since it was built with auth, then the manager, then
// the base case.
void ApiTest::cleanup()
{
	delete client;
	delete auth;
	ServiceTestCase::cleanup();
}

LocalVelloraService::Request ApiTest::lastRequestTo(const QString &path) const
{
	const auto requests = service->requestsTo(path);
	return requests.isEmpty() ? LocalVelloraService::Request() : requests.last();
}

// Starting at methodOffset skips QObject's own methods, so the list holds only what ApiClient
// declares. Adding, renaming or reordering a signal, or declaring any slot or invokable method,
// changes this list and fails the test.
void ApiTest::signalsInDeclarationOrder()
{
	const QMetaObject &meta = ApiClient::staticMetaObject;
	QCOMPARE(QByteArray(meta.className()), QByteArray("ApiClient"));
	QStringList methods;
	for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
		methods.append(QString::fromLatin1(meta.method(i).methodSignature()));
	QCOMPARE(methods, (QStringList{"userInfoReceived(QString)", "moderationStatusReceived(bool)",
				       "pendingMessagesReceived(QList<DonationMessage>)",
				       "donationsReceived(QList<DonationMessage>)", "apiError(QString)",
				       "moderationFailed(QString)", "updateAvailable(QString,QString)"}));
}

// Host and Content-Length are dropped from the comparison, and every other header must appear
// exactly once, sorted by name. The OBS version string appears twice: after "OBS/" in User-Agent,
// and alone in the platform-version header.
void ApiTest::headersGoOutInNameOrder()
{
	QSignalSpy status(client, &ApiClient::moderationStatusReceived);
	client->fetchModerationStatus();
	QTRY_COMPARE(status.count(), 1);
	const auto request = lastRequestTo("/v1/moderation");
	const QByteArray host = obs_get_version_string();
	const QString plugin = QString::fromLatin1(kPluginVersion);
	QStringList ours;
	for (const QByteArray &line : request.headerLines) {
		if (!line.startsWith("Host:") && !line.startsWith("Content-Length:"))
			ours.append(QString::fromUtf8(line));
	}
	QCOMPARE(ours, (QStringList{"Accept: application/json", "Authorization: Bearer " + login.first,
				    "Content-Type: application/json", "User-Agent: OBS/" + QString::fromUtf8(host),
				    "X-VELLORA-PLATFORM: OBS", "X-VELLORA-PLATFORM-PLUGIN-VERSION: " + plugin,
				    "X-VELLORA-PLATFORM-VERSION: " + QString::fromUtf8(host)}));
	QCOMPARE(request.requestLine, QByteArray("GET /v1/moderation HTTP/1.1"));
}

// After logout the request goes out with no Authorization header and the service answers 401 with
// an empty body, hence the text "HTTP 401: " with nothing after the colon. The refresh the 401
// triggers finds no refresh token and logs that exactly once.
void ApiTest::withoutLoginNoAuthorizationIsSent()
{
	auth->logout();
	QSignalSpy errors(client, &ApiClient::apiError);
	LogCapture log;
	client->fetchDonations();
	QTRY_COMPARE(errors.count(), 1);
	QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("HTTP 401: "));
	QVERIFY(lastRequestTo("/v1/donations").header("Authorization").isEmpty());
	QCOMPARE(log.matching("Vellora: No refresh token available").size(), 1);
}

void ApiTest::successRule_data()
{
	// A negative status makes the service drop the connection instead of answering.
	QTest::addColumn<int>("status");    // -1: connection dropped
	QTest::addColumn<QString>("error"); // empty: success
	QTest::newRow("200") << 200 << QString();
	QTest::newRow("299") << 299 << QString();
	// 300 counts as a failure: only 200 to 299 is success, as the 200 and 299 rows show.
	QTest::newRow("300") << 300 << "HTTP 300: ";
	QTest::newRow("404") << 404 << "HTTP 404: ";
	QTest::newRow("500") << 500 << "HTTP 500: ";
	// With no HTTP reply the status is -1 and the text after the colon is the transfer's own
	// message rather than a body.
	QTest::newRow("failed transfer") << -1 << "HTTP -1: Server returned nothing (no headers, no data)";
}

// Exactly one of the two signals may fire per call. A failure that is not a 401 must not start a
// token request.
void ApiTest::successRule()
{
	QFETCH(int, status);
	QFETCH(QString, error);
	service->setOverride("/v1/moderation", status < 0 ? Override::dropped()
							  : Override::reply(status, R"({"data":{"enabled":true}})"));
	QSignalSpy received(client, &ApiClient::moderationStatusReceived);
	QSignalSpy errors(client, &ApiClient::apiError);
	client->fetchModerationStatus();
	// Waiting on the sum fails if a reply ever produced both a value and an error.
	QTRY_COMPARE(received.count() + errors.count(), 1);
	if (error.isEmpty()) {
		QCOMPARE(received.at(0).at(0).toBool(), true);
	} else {
		QCOMPARE(errors.at(0).at(0).toString(), error);
		QCOMPARE(service->requestsTo("/oauth/token").size(), 0);
	}
}

// The first call fails with 401 and starts exactly one refresh. The call is not repeated on its
// own, and the next call carries the refreshed token.
void ApiTest::expiredTokenIsRefreshedOnceAndUsedNext()
{
	service->expireAccessTokens();
	QSignalSpy errors(client, &ApiClient::apiError);
	QSignalSpy donations(client, &ApiClient::donationsReceived);
	LogCapture log;
	client->fetchDonations();
	QTRY_COMPARE(errors.count(), 1);
	QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("HTTP 401: "));
	QTRY_VERIFY(log.contains("Vellora: Token refreshed"));
	// Not repeated by itself; the next call carries the new token.
	QCOMPARE(service->requestsTo("/v1/donations").size(), 1);
	client->fetchDonations();
	QTRY_COMPARE(donations.count(), 1);
	// Compared with the manager's current token, which after the refresh differs from login.first.
	QCOMPARE(lastRequestTo("/v1/donations").header("Authorization"), "Bearer " + auth->accessToken().toUtf8());
	QCOMPARE(service->tokenGrantCount("refresh_token"), 1);
}

// Three 401s arrive while the one token request is held. The client must report all three and
// share that one refresh instead of sending three.
void ApiTest::threeRejectionsAtOnceShareOneRefresh()
{
	service->expireAccessTokens();
	service->setOverride("/oauth/token", Override::held());
	QSignalSpy errors(client, &ApiClient::apiError);
	LogCapture log;
	client->fetchModerationStatus();
	client->fetchPendingMessages();
	client->fetchDonations();
	QTRY_COMPARE(errors.count(), 3);
	// All three 401s have been handled while the one refresh is still held by the service.
	QCOMPARE(service->heldCount("/oauth/token"), 1);
	service->release("/oauth/token");
	QTRY_VERIFY(log.contains("Vellora: Token refreshed"));
	// Settling before counting catches any late second grant.
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->tokenGrantCount("refresh_token"), 1);
	QCOMPARE(service->refusedRefreshCount(), 0);
	QVERIFY(auth->isAuthenticated());
}

// The client is deleted while its reply is held. The transfer still completes and is logged, but
// nothing may be parsed or delivered to the deleted object.
void ApiTest::outcomeForAGoneClientIsDropped()
{
	service->setOverride("/v1/me", Override::held());
	LogCapture log;
	client->fetchUserInfo();
	QTRY_COMPARE(service->heldCount("/v1/me"), 1);
	delete client;
	client = nullptr;
	service->release("/v1/me");
	// Waiting for the response log shows the reply really arrived after the deletion.
	QTRY_VERIFY(log.contains("Vellora HTTP: Response 200"));
	QVERIFY(waitUntilSettled());
	QVERIFY(log.contains("Vellora HTTP: Response 200"));
	// No parse log means the outcome was dropped before the client's handling ran.
	QVERIFY(!log.contains("Parsed username"));
	// Rebuilds the client exactly as init() does, so cleanup() and any later use see the usual
	// state.
	client = new ApiClient(*transfers, auth);
	client->setUnauthorizedHandler([this]() { auth->refreshAccessToken(); });
}

// The pending list is held while donations complete. Each signal must come when its own reply
// lands, not in the order the calls were made.
void ApiTest::overlappingCallsArriveInCompletionOrder()
{
	// Calls of different kinds overlap freely (one of the same kind waits its turn: see the slow-service
	// tests).
	service->setModerationEnabled(true);
	service->setPendingMessages(QJsonArray{QJsonObject{{"id", "waiting"}}});
	service->setDonations(QJsonArray{QJsonObject{{"id", "donated"}}});
	// onlyFor(1) holds only the first request to this path, so the override does not outlive this
	// call.
	service->setOverride("/v1/moderation/moderate/pending-messages", Override::held().onlyFor(1));
	QSignalSpy pending(client, &ApiClient::pendingMessagesReceived);
	QSignalSpy donations(client, &ApiClient::donationsReceived);
	client->fetchPendingMessages();
	QTRY_COMPARE(service->heldCount("/v1/moderation/moderate/pending-messages"), 1);
	client->fetchDonations();
	QTRY_COMPARE(donations.count(), 1);
	QCOMPARE(pending.count(), 0);
	service->release("/v1/moderation/moderate/pending-messages");
	QTRY_COMPARE(pending.count(), 1);
	QCOMPARE(pending.at(0).at(0).value<QList<DonationMessage>>().first().id, QStringLiteral("waiting"));
}

// operation selects the call in the switch of the test. The last two rows reuse the donations call
// with a 500 and a 401 instead of a normal reply.
void ApiTest::repliesOfAnEndedLoginAreDropped_data()
{
	QTest::addColumn<int>("operation");
	QTest::addColumn<QString>("path");
	QTest::addColumn<int>("status");
	QTest::newRow("user info") << 0 << "/v1/me" << 200;
	QTest::newRow("moderation status") << 1 << "/v1/moderation" << 200;
	QTest::newRow("moderation set") << 2 << "/v1/moderation" << 200;
	QTest::newRow("waiting messages") << 3 << "/v1/moderation/moderate/pending-messages" << 200;
	QTest::newRow("donations") << 4 << "/v1/donations" << 200;
	QTest::newRow("message accepted") << 5 << "/v1/moderation/moderate/m1" << 200;
	QTest::newRow("error") << 4 << "/v1/donations" << 500;
	QTest::newRow("expired token") << 4 << "/v1/donations" << 401;
}

void ApiTest::repliesOfAnEndedLoginAreDropped()
{
	QFETCH(int, operation);
	QFETCH(QString, path);
	QFETCH(int, status);
	service->setModerationEnabled(true);
	service->setPendingMessages(QJsonArray{QJsonObject{{"id", "m1"}, {"nickname", "Ala"}}});
	service->setDonations(QJsonArray{QJsonObject{{"id", "d1"}, {"nickname", "Ola"}}});
	// 200 rows hold the normal answer; the others send the given status but hold it back until
	// release. onlyFor(1) keeps the later fetchDonations after logout from being held too.
	service->setOverride(path, (status == 200 ? Override::held() : Override::reply(status).heldBack()).onlyFor(1));
	// Spies on every result and error signal the six calls can produce.
	QList<std::shared_ptr<QSignalSpy>> spies{
		std::make_shared<QSignalSpy>(client, &ApiClient::userInfoReceived),
		std::make_shared<QSignalSpy>(client, &ApiClient::moderationStatusReceived),
		std::make_shared<QSignalSpy>(client, &ApiClient::pendingMessagesReceived),
		std::make_shared<QSignalSpy>(client, &ApiClient::donationsReceived),
		std::make_shared<QSignalSpy>(client, &ApiClient::apiError),
		std::make_shared<QSignalSpy>(client, &ApiClient::moderationFailed)};
	switch (operation) {
	case 0:
		client->fetchUserInfo();
		break;
	case 1:
		client->fetchModerationStatus();
		break;
	case 2:
		client->setModerationStatus(false);
		break;
	case 3:
		client->fetchPendingMessages();
		break;
	case 4:
		client->fetchDonations();
		break;
	default:
		client->moderateMessage("m1", true);
		break;
	}
	// Waiting until the request is held puts the logout between sending and the reply.
	QTRY_COMPARE(service->heldCount(path), 1);
	// The streamer logs out while the request is on its way.
	auth->logout();
	// Counting requests here shows that no follow-up goes out after release: no re-read of the
	// pending list after an accept, and no refresh after the 401.
	const int requestsBefore = service->requests().size();
	service->release(path);
	QVERIFY(waitUntilSettled());
	for (const auto &spy : spies)
		QCOMPARE(spy->count(), 0);
	// Nothing follows from it either: no re-read of the waiting list, no refresh.
	QCOMPARE(service->requests().size(), requestsBefore);

	// A request sent after the logout is answered as usual (without a login, with the service's 401).
	QSignalSpy errors(client, &ApiClient::apiError);
	// Proves that dropping the old replies did not block the client: a new call still reports the
	// service's 401.
	client->fetchDonations();
	QTRY_COMPARE(errors.count(), 1);
	QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("HTTP 401: "));
}

// An empty name means no signal is expected. Both the enveloped and the bare object are read.
void ApiTest::userInfo_data()
{
	QTest::addColumn<QByteArray>("body");
	QTest::addColumn<QString>("name"); // empty: no signal
	QTest::newRow("enveloped") << QByteArray(R"({"data":{"name":"Ala"}})") << "Ala";
	QTest::newRow("bare") << QByteArray(R"({"name":"Ala"})") << "Ala";
	QTest::newRow("data is a string") << QByteArray(R"({"data":"Ala"})") << QString();
	QTest::newRow("not JSON") << QByteArray("<html/>") << QString();
}

// The parse line is logged even when no name was found, with empty quotes. Waiting on it means the
// reply has been handled in every row.
void ApiTest::userInfo()
{
	QFETCH(QByteArray, body);
	QFETCH(QString, name);
	service->setOverride("/v1/me", Override::reply(200, body));
	QSignalSpy users(client, &ApiClient::userInfoReceived);
	LogCapture log;
	client->fetchUserInfo();
	QTRY_VERIFY(log.contains("Parsed username"));
	// The logged address is the service's base address joined with the path.
	QVERIFY(log.contains("[vellora-obs-plugin] Vellora: Fetching user info from " + service->baseUrl() + "/v1/me"));
	QVERIFY(log.contains("[vellora-obs-plugin] Vellora: Parsed username: '" + name + "'"));
	if (name.isEmpty()) {
		QVERIFY(log.contains("Vellora: Username is empty in response"));
		QCOMPARE(users.count(), 0);
	} else {
		QCOMPARE(users.count(), 1);
		QCOMPARE(users.at(0).at(0).toString(), name);
	}
}

// Only a JSON true counts as enabled. A missing field, the number 1 and the string "true" all give
// false, yet a status signal is still emitted each time.
void ApiTest::moderationStatus_data()
{
	QTest::addColumn<QByteArray>("body");
	QTest::addColumn<bool>("enabled");
	QTest::newRow("enveloped true") << QByteArray(R"({"data":{"enabled":true}})") << true;
	QTest::newRow("bare true") << QByteArray(R"({"enabled":true})") << true;
	QTest::newRow("data lacks enabled") << QByteArray(R"({"data":{}})") << false;
	QTest::newRow("number 1") << QByteArray(R"({"data":{"enabled":1}})") << false;
	QTest::newRow("string true") << QByteArray(R"({"enabled":"true"})") << false;
}

void ApiTest::moderationStatus()
{
	QFETCH(QByteArray, body);
	QFETCH(bool, enabled);
	service->setOverride("/v1/moderation", Override::reply(200, body));
	QSignalSpy status(client, &ApiClient::moderationStatusReceived);
	client->fetchModerationStatus();
	QTRY_COMPARE(status.count(), 1);
	QCOMPARE(status.at(0).at(0).toBool(), enabled);
}

void ApiTest::setModerationSendsIndentedBodyAndEmitsRequestedValue_data()
{
	QTest::addColumn<bool>("enabled");
	QTest::addColumn<QByteArray>("body");
	// Four-space indented JSON with a trailing newline. "{\n" is 2 bytes, the four spaces plus
	// "\"enabled\": true\n" are 20 and "}\n" is 2, giving 24 bytes; false is one letter longer,
	// giving 25.
	QTest::newRow("on") << true << QByteArray("{\n    \"enabled\": true\n}\n");
	QTest::newRow("off") << false << QByteArray("{\n    \"enabled\": false\n}\n");
}

// The signal carries the value that was requested, not the reply's value, and is emitted only when
// the PATCH succeeds.
void ApiTest::setModerationSendsIndentedBodyAndEmitsRequestedValue()
{
	QFETCH(bool, enabled);
	QFETCH(QByteArray, body);
	// The reply says the opposite: the requested value is what is announced.
	service->setOverride("/v1/moderation",
			     Override::reply(200, enabled ? R"({"enabled":false})" : R"({"enabled":true})"));
	QSignalSpy status(client, &ApiClient::moderationStatusReceived);
	LogCapture log;
	client->setModerationStatus(enabled);
	QTRY_COMPARE(status.count(), 1);
	QCOMPARE(status.at(0).at(0).toBool(), enabled);
	const auto request = lastRequestTo("/v1/moderation");
	QCOMPARE(request.method, QByteArray("PATCH"));
	QCOMPARE(request.body, body);
	QCOMPARE(request.body.size(), enabled ? 24 : 25);
	QVERIFY(log.contains(enabled ? "Vellora: Moderation status set to enabled"
				     : "Vellora: Moderation status set to disabled"));

	// A refused change announces nothing.
	service->setOverride("/v1/moderation", Override::reply(500));
	QSignalSpy errors(client, &ApiClient::apiError);
	client->setModerationStatus(!enabled);
	QTRY_COMPARE(errors.count(), 1);
	QCOMPARE(status.count(), 1);
}

// Lists are read from a bare array or from an array under data. Any other shape, or a body that is
// not JSON, gives an empty list.
void ApiTest::lists_data()
{
	QTest::addColumn<QByteArray>("body");
	QTest::addColumn<QStringList>("ids");
	QTest::newRow("bare array") << QByteArray(R"([{"id":"a"},{"id":"b"}])") << QStringList{"a", "b"};
	QTest::newRow("enveloped array") << QByteArray(R"({"data":[{"id":"a"}]})") << QStringList{"a"};
	QTest::newRow("object without data") << QByteArray(R"({"items":[{"id":"a"}]})") << QStringList();
	QTest::newRow("data not an array") << QByteArray(R"({"data":{"id":"a"}})") << QStringList();
	// A non-object element still yields a record, with an empty id, so the positions of the others
	// are kept.
	QTest::newRow("number between objects")
		<< QByteArray(R"({"data":[{"id":"a"},7,{"id":"c"}]})") << QStringList{"a", "", "c"};
	QTest::newRow("not JSON") << QByteArray("oops") << QStringList();
}

// The same body goes to both endpoints, so both list signals must parse it the same way.
void ApiTest::lists()
{
	QFETCH(QByteArray, body);
	QFETCH(QStringList, ids);
	for (const char *path : {"/v1/donations", "/v1/moderation/moderate/pending-messages"})
		service->setOverride(path, Override::reply(200, body));
	QSignalSpy donations(client, &ApiClient::donationsReceived);
	QSignalSpy pending(client, &ApiClient::pendingMessagesReceived);
	client->fetchDonations();
	client->fetchPendingMessages();
	QTRY_COMPARE(donations.count() + pending.count(), 2);
	for (QSignalSpy *spy : {&donations, &pending}) {
		QStringList got;
		// Only the first emission is checked; each spy is expected to hold exactly one.
		for (const DonationMessage &record : spy->at(0).at(0).value<QList<DonationMessage>>())
			got.append(record.id);
		QCOMPARE(got, ids);
	}
}

void ApiTest::moderateSendsActionThenRereadsPending_data()
{
	QTest::addColumn<bool>("accept");
	QTest::addColumn<QByteArray>("body");
	QTest::addColumn<QString>("logLine");
	QTest::newRow("accept") << true << QByteArray("{\n    \"action\": \"accept\"\n}\n")
				<< "Vellora: Message m1 accepted";
	QTest::newRow("reject") << false << QByteArray("{\n    \"action\": \"reject\"\n}\n")
				<< "Vellora: Message m1 rejected";
}

// An accept or reject is a PATCH with an indented body and a matching Content-Length. Success is
// followed by exactly one re-read of the pending list, which then lacks m1. An accepted message
// shows up among the service's donations, a rejected one does not.
void ApiTest::moderateSendsActionThenRereadsPending()
{
	QFETCH(bool, accept);
	QFETCH(QByteArray, body);
	QFETCH(QString, logLine);
	service->setPendingMessages(
		QJsonArray{QJsonObject{{"id", "m1"}, {"nickname", "Ala"}}, QJsonObject{{"id", "m2"}}});
	QSignalSpy pending(client, &ApiClient::pendingMessagesReceived);
	LogCapture log;
	client->moderateMessage("m1", accept);
	QTRY_COMPARE(pending.count(), 1);
	const auto request = lastRequestTo("/v1/moderation/moderate/m1");
	QCOMPARE(request.requestLine, QByteArray("PATCH /v1/moderation/moderate/m1 HTTP/1.1"));
	QCOMPARE(request.body, body);
	QCOMPARE(request.header("Content-Length"), QByteArray::number(body.size()));
	QVERIFY(log.contains(logLine));
	QCOMPARE(pending.at(0).at(0).value<QList<DonationMessage>>().size(), 1);
	QCOMPARE(service->requestsTo("/v1/moderation/moderate/pending-messages").size(), 1);
	QCOMPARE(service->donations().size(), accept ? 1 : 0);

	// A failed moderation (the message is gone) reads nothing again.
	QSignalSpy errors(client, &ApiClient::apiError);
	// m1 is gone now, so the service answers 404.
	client->moderateMessage("m1", accept);
	QTRY_COMPARE(errors.count(), 1);
	QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("HTTP 404: "));
	QVERIFY(waitUntilSettled());
	// Still one re-read: a failed moderation does not refresh the pending list.
	QCOMPARE(service->requestsTo("/v1/moderation/moderate/pending-messages").size(), 1);
}

void ApiTest::moderateFailureNamesItsMessage_data()
{
	QTest::addColumn<Override>("answer");
	QTest::addColumn<QString>("error"); // empty: the change lands
	// delayed(0) lets the normal successful answer through, so neither signal is expected.
	QTest::newRow("200") << Override::delayed(0) << QString();
	QTest::newRow("500") << Override::reply(500) << "HTTP 500: ";
	QTest::newRow("404") << Override::reply(404) << "HTTP 404: ";
	QTest::newRow("connection dropped")
		<< Override::dropped() << "HTTP -1: Server returned nothing (no headers, no data)";
}

// The id holds a slash, so the request goes to the percent-encoded path. Every failure, whether an
// error status or a dropped connection, must emit apiError first and then moderationFailed with
// the raw id.
void ApiTest::moderateFailureNamesItsMessage()
{
	QFETCH(Override, answer);
	QFETCH(QString, error);
	service->setPendingMessages(QJsonArray{QJsonObject{{"id", "m/1"}}, QJsonObject{{"id", "m2"}}});
	service->setOverride("/v1/moderation/moderate/m%2F1", answer);
	// Both signals in one list, to see their order.
	QStringList emitted;
	// The lambdas capture a local list by reference.
	connect(client, &ApiClient::apiError, this,
		[&emitted](const QString &text) { emitted.append("error " + text); });
	connect(client, &ApiClient::moderationFailed, this,
		[&emitted](const QString &id) { emitted.append("failed " + id); });
	client->moderateMessage("m/1", true);
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->requestsTo("/v1/moderation/moderate/m%2F1").size(), 1);
	QCOMPARE(emitted, error.isEmpty() ? QStringList() : QStringList({"error " + error, "failed m/1"}));
	// Disconnecting before the local list goes out of scope keeps a late emission from writing to
	// it.
	disconnect(client, nullptr, this, nullptr);
}

// Each id must reach the service as one path segment. Slashes, "?" and "#" are percent-encoded,
// and a lone ".." becomes %2E%2E, so the path cannot be shortened. An empty id leaves a trailing
// slash.
void ApiTest::moderateKeepsTheIdentifierOneSegment_data()
{
	QTest::addColumn<QString>("id");
	QTest::addColumn<QByteArray>("path");
	QTest::newRow("uuid") << "0b8e7c1a-5f0e-4c1e-9d2b-7a6f3e2d1c0b"
			      << QByteArray("/v1/moderation/moderate/0b8e7c1a-5f0e-4c1e-9d2b-7a6f3e2d1c0b");
	QTest::newRow("number") << "12345" << QByteArray("/v1/moderation/moderate/12345");
	QTest::newRow("slash") << "a/b" << QByteArray("/v1/moderation/moderate/a%2Fb");
	QTest::newRow("climbing") << "../../donations/queue/skip"
				  << QByteArray("/v1/moderation/moderate/..%2F..%2Fdonations%2Fqueue%2Fskip");
	QTest::newRow("dot dot") << ".." << QByteArray("/v1/moderation/moderate/%2E%2E");
	QTest::newRow("query") << "x?y#z" << QByteArray("/v1/moderation/moderate/x%3Fy%23z");
	QTest::newRow("empty") << "" << QByteArray("/v1/moderation/moderate/");
}

// The service knows none of these ids, so each call ends in one error. The last recorded target
// must equal the expected encoded path.
void ApiTest::moderateKeepsTheIdentifierOneSegment()
{
	QFETCH(QString, id);
	QFETCH(QByteArray, path);
	QSignalSpy errors(client, &ApiClient::apiError);
	client->moderateMessage(id, false);
	QTRY_COMPARE(errors.count(), 1);
	const auto requests = service->requests();
	QCOMPARE(requests.last().target, path);
	// No skip was counted, so the climbing id never reached the queue skip endpoint.
	QCOMPARE(service->skipCount(), 0);
}

// A skip is a POST with the body "{}" and a JSON content type; the service's skip counter shows it
// arrived.
void ApiTest::skipPostsEmptyObject()
{
	LogCapture log;
	client->skipCurrentDonation();
	QTRY_COMPARE(service->skipCount(), 1);
	const auto request = lastRequestTo("/v1/donations/queue/skip");
	QCOMPARE(request.method, QByteArray("POST"));
	QCOMPARE(request.body, QByteArray("{}"));
	QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
	QTRY_VERIFY(log.contains("[vellora-obs-plugin] Vellora: Donation skipped"));
}

void ApiTest::donationRecord_data()
{
	QTest::addColumn<QByteArray>("json");
	QTest::addColumn<QStringList>("fields"); // id, nickname, message, amount, currency, paymentMethod, goal
	QTest::addColumn<QString>("createdAt");  // "dd.MM HH:mm" as a row shows it; empty: invalid
	// Numeric amounts are formatted with two decimals. A string amount is kept as written, and a
	// null one gives an empty field.
	QTest::newRow("plain donation") << QByteArray(R"({"id":"d1","nickname":"Ala","amount":10,"currency":"PLN"})")
					<< QStringList{"d1", "Ala", "", "10.00", "PLN", "", ""} << QString();
	// 7.499 rounds to two decimals as 7.50.
	QTest::newRow("rounded amount") << QByteArray(R"({"amount":7.499})")
					<< QStringList{"", "", "", "7.50", "", "", ""} << QString();
	QTest::newRow("amount 12.5") << QByteArray(R"({"amount":12.5})") << QStringList{"", "", "", "12.50", "", "", ""}
				     << QString();
	QTest::newRow("string amount kept")
		<< QByteArray(R"({"amount":"12,50"})") << QStringList{"", "", "", "12,50", "", "", ""} << QString();
	QTest::newRow("null amount") << QByteArray(R"({"amount":null})") << QStringList{"", "", "", "", "", "", ""}
				     << QString();
	// A non-string id gives an empty id; the other fields are still read.
	QTest::newRow("numeric id") << QByteArray(R"({"id":42,"nickname":"Ala"})")
				    << QStringList{"", "Ala", "", "", "", "", ""} << QString();
	QTest::newRow("null message") << QByteArray(R"({"message_content":null})")
				      << QStringList{"", "", "", "", "", "", ""} << QString();
	QTest::newRow("message") << QByteArray(R"({"message_content":"Hej","payment_method":"blik"})")
				 << QStringList{"", "", "Hej", "", "", "blik", ""} << QString();
	// The goal is read from the name of a goal object or from a plain string. An object without a
	// name gives an empty goal.
	QTest::newRow("goal object") << QByteArray(R"({"goal":{"name":"Mikrofon"}})")
				     << QStringList{"", "", "", "", "", "", "Mikrofon"} << QString();
	QTest::newRow("goal string") << QByteArray(R"({"goal":"Mikrofon"})")
				     << QStringList{"", "", "", "", "", "", "Mikrofon"} << QString();
	QTest::newRow("goal without name")
		<< QByteArray(R"({"goal":{"id":3}})") << QStringList{"", "", "", "", "", "", ""} << QString();
	// The shown hour and minute are those written in the string. The +02:00 row still shows 18:05,
	// so the offset is not applied to the displayed time.
	QTest::newRow("utc time kept") << QByteArray(R"({"created_at":"2024-05-01T18:30:00Z"})")
				       << QStringList{"", "", "", "", "", "", ""} << "01.05 18:30";
	QTest::newRow("offset time kept") << QByteArray(R"({"created_at":"2024-02-03T18:05:00.250+02:00"})")
					  << QStringList{"", "", "", "", "", "", ""} << "03.02 18:05";
	QTest::newRow("bad time") << QByteArray(R"({"created_at":"yesterday"})")
				  << QStringList{"", "", "", "", "", "", ""} << QString();
}

// Parses the record directly, without the service, and compares all seven text fields and the
// creation time.
void ApiTest::donationRecord()
{
	QFETCH(QByteArray, json);
	QFETCH(QStringList, fields);
	QFETCH(QString, createdAt);
	// A locale with a decimal comma changes nothing.
	QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
	const DonationMessage record = DonationMessage::fromJson(QJsonDocument::fromJson(json).object());
	// Restored right after parsing, so a failing comparison below cannot leave the default changed
	// for later tests.
	QLocale::setDefault(QLocale::c());
	QCOMPARE((QStringList{record.id, record.nickname, record.message, record.amount, record.currency,
			      record.paymentMethod, record.goal}),
		 fields);
	QCOMPARE(record.createdAt.isValid(), !createdAt.isEmpty());
	if (!createdAt.isEmpty())
		QCOMPARE(record.createdAt.toString("dd.MM HH:mm"), createdAt);
}

// The offered versions are derived from kPluginVersion, so the rows stay valid when it changes.
// "-" means no signal is expected, while an empty url means a signal with no address.
void ApiTest::updateCheck_data()
{
	QTest::addColumn<int>("status");
	QTest::addColumn<QByteArray>("body");
	QTest::addColumn<QString>("url"); // "-": no signal
	QTest::addColumn<QString>("logLine");
	// The versions offered are built from the plugin's own: the same, newer ones (a higher micro or minor
	// number, one more number) and ones that are not newer (a leading letter, the version cut short).
	const QString current = QString::fromLatin1(kPluginVersion);
	const QVersionNumber number = QVersionNumber::fromString(current);
	const QString nextMicro =
		QVersionNumber(number.majorVersion(), number.minorVersion(), number.microVersion() + 1).toString();
	const QString nextMinorBeta =
		QVersionNumber(number.majorVersion(), number.minorVersion() + 1, 0).toString() + "-beta";
	const QString oneMoreNumber = current + ".1";
	const QString nextMajorWithLetter = "v" + QVersionNumber(number.majorVersion() + 1, 0, 0).toString();
	const QString cutShort = QVersionNumber(number.majorVersion(), number.minorVersion()).toString();
	// Builds {"version":"<v>"<rest>}; rest is empty or starts with a comma.
	const auto document = [](const QString &version, const char *rest) -> QByteArray {
		return R"({"version":")" + version.toUtf8() + '"' + rest + '}';
	};
	QTest::newRow("same version") << 200 << document(current, R"(,"download_url":"https://x/a")") << "-"
				      << "Vellora: Current version: " + current + ", Latest: " + current;
	// When both are present, the Linux address wins over the general and the Windows one.
	QTest::newRow("newer, Linux address preferred")
		<< 200
		<< document(nextMicro, R"(,"download_url":"https://x/any","download_url_windows":"https://x/win",)"
				       R"("download_url_linux":"https://x/linux")")
		<< "https://x/linux"
		<< "Vellora: Current version: " + current + ", Latest: " + nextMicro;
	// An empty Linux address falls back to the general one; the "-beta" suffix still leaves a
	// newer minor counted as newer.
	QTest::newRow("newer, general address")
		<< 200 << document(nextMinorBeta, R"(,"download_url":"https://x/any","download_url_linux":"")")
		<< "https://x/any"
		<< "Latest: " + nextMinorBeta;
	QTest::newRow("newer, no address") << 200 << document(oneMoreNumber, "") << ""
					   << "Latest: " + oneMoreNumber;
	// A leading letter makes the version not newer, even with a higher major.
	QTest::newRow("leading letter") << 200 << document(nextMajorWithLetter, R"(,"download_url":"https://x")") << "-"
					<< "Latest: " + nextMajorWithLetter;
	// major.minor alone compares as older than the full current version.
	QTest::newRow("shorter is older") << 200 << document(cutShort, R"(,"download_url":"https://x")") << "-"
					  << "Latest: " + cutShort;
	// A version that is not a string, or a body that is an array, is logged as having no version.
	QTest::newRow("numeric version") << 200 << QByteArray(R"({"version":2})") << "-"
					 << "Vellora: No version in update response";
	QTest::newRow("array body") << 200 << QByteArray(R"([{"version":"9.0.0"}])") << "-"
				    << "Vellora: No version in update response";
	// A failed check is only logged; updateCheck verifies that no apiError is emitted.
	QTest::newRow("503") << 503 << QByteArray("busy") << "-"
			     << "[vellora-obs-plugin] Vellora: Update check failed: ";
}

// In every row the check is announced in the log, no error signal fires, and the request carries
// the stored Bearer token. When a signal fires, its first argument is the version text as sent.
void ApiTest::updateCheck()
{
	QFETCH(int, status);
	QFETCH(QByteArray, body);
	QFETCH(QString, url);
	QFETCH(QString, logLine);
	service->setOverride("/extensions/details/obs", Override::reply(status, body));
	QSignalSpy updates(client, &ApiClient::updateAvailable);
	QSignalSpy errors(client, &ApiClient::apiError);
	LogCapture log;
	client->checkForUpdates();
	QTRY_VERIFY(log.contains(logLine));
	QVERIFY(waitUntilSettled());
	QVERIFY(log.contains("[vellora-obs-plugin] Vellora: Checking for updates..."));
	QCOMPARE(errors.count(), 0);
	if (url == QLatin1String("-")) {
		QCOMPARE(updates.count(), 0);
	} else {
		QCOMPARE(updates.count(), 1);
		QCOMPARE(updates.at(0).at(1).toString(), url);
		QCOMPARE(updates.at(0).at(0).toString(),
			 QString::fromUtf8(QJsonDocument::fromJson(body)["version"].toString().toUtf8()));
	}
	QCOMPARE(lastRequestTo("/extensions/details/obs").header("Authorization"), "Bearer " + login.first.toUtf8());
}

// The cap is 600 seconds, and -1 marks a value that cannot be used. Dates are measured from the
// fixed now in the test: 30 seconds later gives 30, an earlier date gives 0 and a day later is
// capped to 600.
void ApiTest::retryAfterInEveryForm_data()
{
	QTest::addColumn<QByteArray>("value");
	QTest::addColumn<int>("seconds");
	// "Now" is 2026-12-14 18:05:00 UTC.
	QTest::newRow("seconds") << QByteArray("120") << 120;
	QTest::newRow("seconds with blanks") << QByteArray("  7 ") << 7;
	QTest::newRow("zero") << QByteArray("0") << 0;
	QTest::newRow("beyond the cap") << QByteArray("86400") << 600;
	// A number too large for 64 bits is capped instead of being rejected.
	QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999999") << 600;
	QTest::newRow("IMF-fixdate") << QByteArray("Mon, 14 Dec 2026 18:05:30 GMT") << 30;
	QTest::newRow("RFC 850 date") << QByteArray("Monday, 14-Dec-26 18:06:00 GMT") << 60;
	QTest::newRow("asctime date") << QByteArray("Mon Dec 14 18:07:00 2026") << 120;
	QTest::newRow("a date past") << QByteArray("Mon, 14 Dec 2026 18:00:00 GMT") << 0;
	QTest::newRow("a date far ahead") << QByteArray("Tue, 15 Dec 2026 18:05:00 GMT") << 600;
	// Only non-negative whole seconds or a valid date are accepted.
	QTest::newRow("negative") << QByteArray("-5") << -1;
	QTest::newRow("fraction") << QByteArray("1.5") << -1;
	QTest::newRow("words") << QByteArray("soon") << -1;
	QTest::newRow("empty") << QByteArray() << -1;
}

// A fixed now makes the three date forms deterministic; 600 is the cap passed in.
void ApiTest::retryAfterInEveryForm()
{
	QFETCH(QByteArray, value);
	QFETCH(int, seconds);
	const QDateTime now(QDate(2026, 12, 14), QTime(18, 5), Qt::UTC);
	QCOMPARE(retryAfterSeconds(value, now, 600), seconds);
}

VELLORA_TEST_MAIN(ApiTest, QCoreApplication)
#include "test_api.moc"
