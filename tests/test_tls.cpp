// The plugin's transport as shipped against the local service behind TLS, reached by name and trusted
// through the system's CA store, as a streamer's service is: a login through the browser, the polls, an
// accept and rotating refresh grants, then the certificates it must refuse. It needs the test names and
// the test authority, which scripts/with-test-trust.sh gives it (see scripts/run-tests.sh); elsewhere it
// skips.
#include <QtTest>

#include "auth/auth-manager.hpp"
#include "local-vellora-service.hpp"
#include "net/api-client.hpp"
#include "net/donation-message.hpp"
#include "net/http-transport.hpp"
#include "net/transfer-runner.hpp"
#include "service-test-case.hpp"
#include "test-main.hpp"
#include "test-support.hpp"

#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUdpSocket>
#include <QUrlQuery>

#include <curl/curl.h>

namespace {

const QString apiHost = QStringLiteral("api.vellora.test");
const QString authHost = QStringLiteral("auth.vellora.test");
const QString otherHost = QStringLiteral("other.vellora.test");

QString refreshTokenInFile(const QString &path)
{
	return QJsonDocument::fromJson(readFileBytes(path)).object().value(QStringLiteral("refresh_token")).toString();
}

bool resolvesToLoopback(const QString &name)
{
	return QHostInfo::fromName(name).addresses().contains(QHostAddress(QHostAddress::LocalHost));
}

} // namespace

class TlsTest : public ServiceTestCase {
	Q_OBJECT

public:
	TlsTest() : ServiceTestCase(QStringLiteral("TlsStreamer")) {}

private Q_SLOTS:
	void initTestCase();

	void loginPollsAcceptAndRotatingRefreshes();
	void certificates_data();
	void certificates();
	void pollsKeepTheirConnections();
	void anUnloadDoesNotWaitForAStuckConnection_data();
	void anUnloadDoesNotWaitForAStuckConnection();

private:
	// Replaces the plain service of init() with one over TLS serving the certificate and key named stem
	// (.pem, .key), and points the code at https://api.vellora.test:<port> and
	// https://auth.vellora.test:<port>/oauth.
	bool serveOverTls(const QString &stem);
	// The browser's part of a login over TLS: loads the authorization page (Qt's TLS, the same trust
	// store) and follows its redirect to the plugin's loopback listener, from https to http as browsers do.
	void approveInBrowser(const QUrl &authorizeUrl);

	QString certificateDir;
};

void TlsTest::initTestCase()
{
	for (const QString &name : {apiHost, authHost, otherHost}) {
		if (!resolvesToLoopback(name))
			QSKIP("The test names do not lead to 127.0.0.1: run through scripts/with-test-trust.sh");
	}
	certificateDir = qEnvironmentVariable("VELLORA_TEST_CERTIFICATES", QStringLiteral(VELLORA_TEST_CERTIFICATES));
	QVERIFY2(QFile::exists(certificateDir + QStringLiteral("/server.pem")),
		 qPrintable(QStringLiteral("No certificates in %1: make them with scripts/make-test-certificates.sh")
				    .arg(certificateDir)));
	ServiceTestCase::initTestCase();
}

bool TlsTest::serveOverTls(const QString &stem)
{
	service = std::make_unique<LocalVelloraService>();
	service->setUserName(QStringLiteral("TlsStreamer"));
	service->setPublicHostName(apiHost);
	if (!service->startTls(0, readFileBytes(certificateDir + QLatin1Char('/') + stem + QStringLiteral(".pem")),
			       readFileBytes(certificateDir + QLatin1Char('/') + stem + QStringLiteral(".key"))))
		return false;
	pointServiceAt(QStringLiteral("https://%1:%2/oauth").arg(authHost).arg(service->port()), service->baseUrl());
	return true;
}

void TlsTest::approveInBrowser(const QUrl &authorizeUrl)
{
	QNetworkAccessManager network;
	QNetworkRequest request(authorizeUrl);
	request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
	QNetworkReply *reply = network.get(request);
	QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
	reply->deleteLater();
	QCOMPARE(reply->error(), QNetworkReply::NoError);
	QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
	const QUrl callback = authorizeUrl.resolved(reply->header(QNetworkRequest::LocationHeader).toUrl());
	QCOMPARE(callback.scheme(), QStringLiteral("http"));
	browser->load(callback);
}

void TlsTest::loginPollsAcceptAndRotatingRefreshes()
{
	QVERIFY(serveOverTls(QStringLiteral("server")));
	browser->follow = false;
	AuthManager auth(*transfers);
	QSignalSpy complete(&auth, &AuthManager::authenticationComplete);
	auth.startLogin();
	QTRY_COMPARE(browser->opened.size(), 1);
	const QUrl authorizeUrl = browser->opened.first();
	QCOMPARE(authorizeUrl.scheme(), QStringLiteral("https"));
	QCOMPARE(authorizeUrl.host(), authHost);
	approveInBrowser(authorizeUrl);
	if (QTest::currentTestFailed())
		return;
	QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
	QCOMPARE(complete.at(0).at(0).toBool(), true);
	QTRY_VERIFY(browser->lastPage.contains("Zalogowano"));
	QCOMPARE(service->tokenGrantCount(QStringLiteral("authorization_code")), 1);
	const QString port = QString::number(service->port());
	QCOMPARE(service->requestsTo(QStringLiteral("/oauth/token")).first().header("Host"),
		 (authHost + QLatin1Char(':') + port).toUtf8());

	// The polls.
	service->setModerationEnabled(true);
	service->setPendingMessages(QJsonArray{QJsonObject{{"id", "m1"}, {"nickname", "Ala"}},
					       QJsonObject{{"id", "m2"}, {"nickname", "Ola"}}});
	service->setDonations(QJsonArray{QJsonObject{{"id", "d1"}, {"nickname", "Ewa"}}});
	ApiClient client(*transfers, &auth);
	client.setUnauthorizedHandler([&auth]() { auth.refreshAccessToken(); });
	QSignalSpy users(&client, &ApiClient::userInfoReceived);
	QSignalSpy moderation(&client, &ApiClient::moderationStatusReceived);
	QSignalSpy pending(&client, &ApiClient::pendingMessagesReceived);
	QSignalSpy donations(&client, &ApiClient::donationsReceived);
	QSignalSpy errors(&client, &ApiClient::apiError);
	client.fetchUserInfo();
	client.fetchModerationStatus();
	client.fetchPendingMessages();
	client.fetchDonations();
	QTRY_COMPARE(users.count(), 1);
	QTRY_COMPARE(moderation.count(), 1);
	QTRY_COMPARE(pending.count(), 1);
	QTRY_COMPARE(donations.count(), 1);
	QCOMPARE(users.at(0).at(0).toString(), QStringLiteral("TlsStreamer"));
	QCOMPARE(moderation.at(0).at(0).toBool(), true);
	QCOMPARE(pending.at(0).at(0).value<QList<DonationMessage>>().size(), 2);
	QCOMPARE(donations.at(0).at(0).value<QList<DonationMessage>>().size(), 1);
	QCOMPARE(service->requestsTo(QStringLiteral("/v1/me")).first().header("Host"),
		 (apiHost + QLatin1Char(':') + port).toUtf8());

	// One accept: it reaches the service, and the waiting list is read again.
	client.moderateMessage(QStringLiteral("m1"), true);
	QTRY_COMPARE(pending.count(), 2);
	QCOMPARE(service->requestsTo(QStringLiteral("/v1/moderation/moderate/m1")).size(), 1);
	QCOMPARE(service->pendingMessages().size(), 1);
	QCOMPARE(service->donations().size(), 2);
	QCOMPARE(pending.at(1).at(0).value<QList<DonationMessage>>().size(), 1);

	// Rotating refresh tokens: each 401 sets off one refresh grant, which must carry the refresh token
	// the last grant handed out.
	QVERIFY(waitUntilSettled());
	QStringList refreshTokens{refreshTokenInFile(runtime->tokenFile())};
	for (int round = 1; round <= 2; ++round) {
		service->expireAccessTokens();
		client.fetchUserInfo();
		QTRY_COMPARE(service->tokenGrantCount(QStringLiteral("refresh_token")), round);
		QVERIFY(waitUntilSettled());
		const auto grants = service->requestsTo(QStringLiteral("/oauth/token"));
		QCOMPARE(QUrlQuery(QString::fromUtf8(grants.last().body))
				 .queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded),
			 refreshTokens.last());
		refreshTokens.append(refreshTokenInFile(runtime->tokenFile()));
		QVERIFY(refreshTokens.last() != refreshTokens.at(round - 1));
	}
	QCOMPARE(service->refusedRefreshCount(), 0);
	QCOMPARE(errors.count(), 2); // the two 401s, nothing else
	QVERIFY(auth.isAuthenticated());

	// Every connection the service took finished its TLS handshake.
	QVERIFY(service->connectionCount() > 0);
	QCOMPARE(service->tlsHandshakeCount(), service->connectionCount());
}

void TlsTest::certificates_data()
{
	QTest::addColumn<QString>("certificate");
	QTest::addColumn<QString>("askedHost");
	QTest::addColumn<bool>("trusted");
	QTest::newRow("test authority, the name asked for") << "server" << apiHost << true;
	QTest::newRow("unknown authority, the name asked for") << "unknown-ca-server" << apiHost << false;
	QTest::newRow("test authority, another name") << "other-name" << apiHost << false;
	QTest::newRow("test authority, asked for another name") << "server" << otherHost << false;
}

void TlsTest::certificates()
{
	QFETCH(QString, certificate);
	QFETCH(QString, askedHost);
	QFETCH(bool, trusted);
	QVERIFY(serveOverTls(certificate));
	LogCapture log;
	const HttpResponse response = performHttpRequest(
		QStringLiteral("GET"),
		QStringLiteral("https://%1:%2/extensions/details/obs").arg(askedHost).arg(service->port()),
		QByteArray(), {});
	QCOMPARE(service->connectionCount(), 1);
	if (trusted) {
		QCOMPARE(response.statusCode, 200);
		QVERIFY(response.error.isEmpty());
		QCOMPARE(service->tlsHandshakeCount(), 1);
		QCOMPARE(service->requests().size(), 1);
		return;
	}
	const QString refusal = QString::fromUtf8(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
	QCOMPARE(response.statusCode, -1);
	QVERIFY(response.body.isEmpty());
	QCOMPARE(response.error, refusal);
	QCOMPARE(log.atLevel(LOG_ERROR),
		 QStringList{QStringLiteral("[vellora-obs-plugin] Vellora HTTP: Request failed: %1 (code %2)")
				     .arg(refusal)
				     .arg(int(CURLE_PEER_FAILED_VERIFICATION))});
	// No request was sent. (libcurl checks the name once the handshake is done, so the service may have
	// finished its side of it; an unknown authority ends the handshake itself.)
	QVERIFY(service->requests().isEmpty());
}

void TlsTest::pollsKeepTheirConnections()
{
	QVERIFY(serveOverTls(QStringLiteral("server")));
	storeLogin(*service, runtime->tokenFile());
	service->setModerationEnabled(true);
	AuthManager auth(*transfers);
	ApiClient client(*transfers, &auth);
	client.setUnauthorizedHandler([&auth]() { auth.refreshAccessToken(); });
	constexpr int ticks = 10;
	for (int tick = 0; tick < ticks; ++tick) {
		client.fetchModerationStatus();
		client.fetchPendingMessages();
		client.fetchDonations();
		QVERIFY(waitUntilSettled());
	}
	client.moderateMessage(QStringLiteral("m1"), true);
	QVERIFY(waitUntilSettled());
	client.moderateMessage(QStringLiteral("m2"), false);
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->requestsTo(QStringLiteral("/v1/donations")).size(), ticks);
	// A tick's three reads run side by side, each on a thread of its own that keeps its connection, and
	// the changes have their thread: a handful of handshakes for the whole run, not one per request.
	QVERIFY2(service->tlsHandshakeCount() <= 5, qPrintable(QString::number(service->tlsHandshakeCount())));
}

void TlsTest::anUnloadDoesNotWaitForAStuckConnection_data()
{
	QTest::addColumn<bool>("silentHandshake");
	QTest::newRow("a TLS handshake that never completes") << true;
	QTest::newRow("a name that never resolves") << false;
}

void TlsTest::anUnloadDoesNotWaitForAStuckConnection()
{
	QFETCH(bool, silentHandshake);
	// A resolver that reads every question and never answers (with-test-trust.sh sends the names it does
	// not know to 127.0.0.1).
	QUdpSocket resolver;
	QVERIFY(resolver.bind(QHostAddress::LocalHost, 53));
	QString url = QStringLiteral("https://never.vellora.test/v1/me");
	if (silentHandshake) {
		service = std::make_unique<LocalVelloraService>();
		QVERIFY(service->startSilentTls());
		url = QStringLiteral("https://%1:%2/v1/me").arg(apiHost).arg(service->port());
	}
	QObject receiver;
	transfers->start(&receiver, QStringLiteral("GET"), url, QByteArray(), {},
			 TransferRunner::Handler([](const HttpResponse &) {}));
	if (silentHandshake)
		QTRY_COMPARE(service->connectionCount(), 1);
	else
		QTRY_VERIFY(resolver.hasPendingDatagrams());
	// The unload's bound: by then the transfer has let go.
	transfers->shutdown(kUnloadBoundMs);
	QCOMPARE(transfers->inFlight(), 0);
	transfers = std::make_unique<TransferRunner>(); // the next load's
}

VELLORA_TEST_MAIN(TlsTest, QApplication)
#include "test_tls.moc"
