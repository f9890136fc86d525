// The whole login against the local service: PKCE values, the browser round trip through the loopback
// listener, the token exchange, refresh grants and what reaches the log.
#include <QtTest>

#include "auth/auth-manager.hpp"
#include "auth/pkce.hpp"
#include "auth/token-store.hpp"
#include "net/transfer-runner.hpp"
#include "base/plugin-constants.hpp"
#include "local-vellora-service.hpp"
#include "test-browser.hpp"
#include "test-main.hpp"
#include "service-test-case.hpp"
#include "test-support.hpp"

#include <memory>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QDesktopServices>
#include <QTcpSocket>

using Override = LocalVelloraService::Override;

namespace {
QJsonObject tokenFile(const QString &path)
{
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly))
		return {};
	return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList formKeys(const QByteArray &body)
{
	QStringList keys;
	const auto items = QUrlQuery(QString::fromUtf8(body)).queryItems();
	for (const auto &item : items)
		keys.append(item.first);
	return keys;
}
} // namespace

class LoginTest : public ServiceTestCase {
	Q_OBJECT

private Q_SLOTS:

	void pkceValuesHaveTheirAlphabetsAndLengths();
	void secretsComeFromTheSystemGenerator();
	void browserThatDidNotOpenIsLogged();
	void repeatedCallbackIsExchangedOnce();
	void secondInstanceKeepsTheLogin_data();
	void secondInstanceKeepsTheLogin();
	void challengeMatchesTheRfcExample();
	void authorizationUrlCarriesSevenItemsInOrder();
	void completeLoginThroughTheBrowser();
	void refusedLogins_data();
	void refusedLogins();
	void deniedAccessKeepsTheLoginPending();
	void refreshRotatesTheTokens();
	void refreshOutcomes_data();
	void refreshOutcomes();
	void overlappingRefreshesShareOneGrant();
	void secretsOfEveryAlphabetLogInAndRefresh_data();
	void secretsOfEveryAlphabetLogInAndRefresh();
	void answerOfAnEndedSessionChangesNothing_data();
	void answerOfAnEndedSessionChangesNothing();
	void tokenFormsStayWithinTheirOrigin();
	void unsavedLoginSaysSo();
	void unsavedRefreshSaysSoAndIsSavedAtExit();
	void refreshInFlightAtExit_data();
	void refreshInFlightAtExit();
	void saveUnderWayWhenTheUnloadsBoundEndsIsWaitedFor();
	void exitSaveNeverWritesOlderTokensOverNewer_data();
	void exitSaveNeverWritesOlderTokensOverNewer();
	void debugLogOfLoginAndRefreshHoldsNoSecret();

private:
	// Stores a live pair as the token file, as a previous run would have left it.
	void completeLogin(AuthManager &auth);
};

void LoginTest::completeLogin(AuthManager &auth)
{
	QSignalSpy complete(&auth, &AuthManager::authenticationComplete);
	auth.startLogin();
	QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
	QCOMPARE(complete.at(0).at(0).toBool(), true);
}

void LoginTest::pkceValuesHaveTheirAlphabetsAndLengths()
{
	const QRegularExpression state(QStringLiteral("^[A-Za-z0-9]{32}$"));
	const QRegularExpression verifier(QStringLiteral("^[A-Za-z0-9._~-]{64}$"));
	const QRegularExpression challenge(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
	QSet<QString> seen;
	for (int i = 0; i < 200; ++i) {
		const QString s = randomString(kStateAlphabet, 32);
		const QString v = randomString(kVerifierAlphabet, 64);
		QVERIFY(state.match(s).hasMatch());
		QVERIFY(verifier.match(v).hasMatch());
		QVERIFY(challenge.match(codeChallengeS256(v)).hasMatch());
		seen.insert(s);
	}
	QCOMPARE(seen.size(), 200);
	QCOMPARE(kStateAlphabet.size(), 62);
	QCOMPARE(kVerifierAlphabet.size(), 66);
}

void LoginTest::secretsComeFromTheSystemGenerator()
{
	// The process-wide generator is a seeded pseudo-random one: drawing the login's secrets from it would
	// move it on. A copy of its state must go on exactly as the generator itself.
	QRandomGenerator untouched = *QRandomGenerator::global();
	for (int i = 0; i < 10; ++i) {
		QCOMPARE(randomString(kStateAlphabet, 32).size(), 32);
		QCOMPARE(randomString(kVerifierAlphabet, 64).size(), 64);
	}
	QCOMPARE(QRandomGenerator::global()->generate64(), untouched.generate64());
}

void LoginTest::browserThatDidNotOpenIsLogged()
{
	// A handler that cannot be called: QDesktopServices reports that nothing was opened.
	QObject nowhere;
	QDesktopServices::setUrlHandler(QStringLiteral("http"), &nowhere, "noSuchSlot");
	QDesktopServices::setUrlHandler(QStringLiteral("https"), &nowhere, "noSuchSlot");
	LogCapture log;
	AuthManager auth(*transfers);
	auth.startLogin();
	QDesktopServices::setUrlHandler(QStringLiteral("http"), browser.get(), "openUrl");
	QDesktopServices::setUrlHandler(QStringLiteral("https"), browser.get(), "openUrl");
	QCOMPARE(log.atLevel(LOG_WARNING),
		 QStringList{"[vellora-obs-plugin] Vellora: The browser could not be opened for the login"});
	// Nothing of the address that carries the login's secrets.
	QVERIFY(!log.all().contains("state=") && !log.all().contains("code_challenge"));
}

void LoginTest::repeatedCallbackIsExchangedOnce()
{
	browser->follow = false;
	AuthManager auth(*transfers);
	QSignalSpy complete(&auth, &AuthManager::authenticationComplete);
	auth.startLogin();
	// The service's redirect, read without following it: the callback address with code and state.
	QNetworkAccessManager network;
	QNetworkRequest request(browser->opened.first());
	request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
	QNetworkReply *authorize = network.get(request);
	QTRY_VERIFY(authorize->isFinished());
	const QUrl callback(QString::fromUtf8(authorize->rawHeader("Location")));
	authorize->deleteLater();
	QVERIFY(QUrlQuery(callback).hasQueryItem("code"));

	// Two connections the browser opened while the listener was still listening, each with the callback.
	QTcpSocket first, second;
	first.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(callback.port()));
	second.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(callback.port()));
	QVERIFY(first.waitForConnected(3000) && second.waitForConnected(3000));
	QTest::qWait(50);
	const QByteArray get = "GET " + callback.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
			       " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
	QByteArray firstPage, secondPage;
	first.write(get);
	QTRY_VERIFY(first.state() == QAbstractSocket::UnconnectedState || (firstPage += first.readAll(), false));
	firstPage += first.readAll();
	second.write(get);
	QTRY_VERIFY(second.state() == QAbstractSocket::UnconnectedState || (secondPage += second.readAll(), false));
	secondPage += second.readAll();

	QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
	QVERIFY(waitUntilSettled());
	QCOMPARE(complete.count(), 1);
	QVERIFY(complete.at(0).at(0).toBool());
	QVERIFY(auth.isAuthenticated());
	QCOMPARE(service->tokenGrantCount("authorization_code"), 1);
	// The repeat of a callback that logged in tells the browser so again.
	QVERIFY(firstPage.contains("Zalogowano"));
	QVERIFY2(secondPage.contains("Zalogowano"), secondPage.constData());
}

void LoginTest::secondInstanceKeepsTheLogin_data()
{
	QTest::addColumn<bool>("rotatedBeforeTheRefresh");
	QTest::newRow("the other rotated the tokens before this one's refresh") << true;
	QTest::newRow("the other rotated them while this one's refresh was on its way") << false;
}

void LoginTest::secondInstanceKeepsTheLogin()
{
	QFETCH(bool, rotatedBeforeTheRefresh);
	// Two OBS instances started with the same login.
	storeLogin(*service, runtime->tokenFile());
	AuthManager first(*transfers);
	AuthManager second(*transfers);
	LogCapture log;
	if (rotatedBeforeTheRefresh) {
		first.refreshAccessToken();
		QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed"), 10000);
		second.refreshAccessToken();
	} else {
		// Both send the same refresh token; the first to arrive rotates it, the other is refused.
		service->setOverride("/oauth/token", Override::held().onlyFor(2));
		first.refreshAccessToken();
		QTRY_COMPARE(service->heldCount("/oauth/token"), 1);
		second.refreshAccessToken();
		QTRY_COMPARE(service->heldCount("/oauth/token"), 2);
		service->releaseOldest("/oauth/token");
		QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed"), 10000);
		service->releaseOldest("/oauth/token");
	}
	QVERIFY(waitUntilSettled());
	QVERIFY2(!log.contains("Vellora: Logged out"), qPrintable(log.all()));
	QVERIFY(second.isAuthenticated());
	QCOMPARE(second.accessToken(), first.accessToken());
	QCOMPARE(tokenFile(runtime->tokenFile()).value("access_token").toString(), first.accessToken());

	// Either instance refreshes with the refresh token the file holds, as many times as it takes.
	log.clear();
	second.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed"), 10000);
	log.clear();
	first.refreshAccessToken();
	QVERIFY(log.contains("Vellora: Took the tokens that another OBS instance saved"));
	QCOMPARE(first.accessToken(), second.accessToken());
	first.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refresh"), 10000);
	QVERIFY(waitUntilSettled());
	QVERIFY2(log.contains("[vellora-obs-plugin] Vellora: Token refreshed") && !log.contains("Vellora: Logged out"),
		 qPrintable(log.all()));
	QCOMPARE(service->refusedRefreshCount(), rotatedBeforeTheRefresh ? 0 : 1);

	// A logout the streamer asks for still logs out.
	second.logout();
	QVERIFY(!second.isAuthenticated());
	QVERIFY(!QFile::exists(runtime->tokenFile()));
}

void LoginTest::challengeMatchesTheRfcExample()
{
	// RFC 7636, appendix B.
	QCOMPARE(codeChallengeS256(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
		 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

void LoginTest::authorizationUrlCarriesSevenItemsInOrder()
{
	browser->follow = false;
	LogCapture log;
	AuthManager auth(*transfers);
	auth.startLogin();
	QCOMPARE(browser->opened.size(), 1);
	const QUrl url = browser->opened.first();
	QCOMPARE(url.adjusted(QUrl::RemoveQuery).toString(), service->oauthBaseUrl() + "/authorize");

	const QString encoded = QString::fromUtf8(url.toEncoded());
	QVERIFY2(encoded.contains(QLatin1String("scope=user:read%20user:stream_status%20moderation:manage%20"
						"donates:queue:manage%20moderation:moderate%20donates:list")),
		 qPrintable(encoded));
	QVERIFY(encoded.contains(QLatin1String("redirect_uri=http://127.0.0.1:3808")));

	const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
	QStringList keys;
	for (const auto &item : items)
		keys.append(item.first);
	QCOMPARE(keys, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "state", "code_challenge",
				    "code_challenge_method"}));
	const QUrlQuery query(url);
	QCOMPARE(query.queryItemValue("client_id"), QStringLiteral("5d3c9a10-7e42-4b8f-9c21-0a6e4f2b7d93"));
	QVERIFY(QRegularExpression("^http://127\\.0\\.0\\.1:3808[0-4]/callback$")
			.match(query.queryItemValue("redirect_uri", QUrl::FullyDecoded))
			.hasMatch());
	QCOMPARE(query.queryItemValue("response_type"), QStringLiteral("code"));
	QCOMPARE(query.queryItemValue("state").size(), 32);
	QCOMPARE(query.queryItemValue("code_challenge").size(), 43);
	QCOMPARE(query.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
	QVERIFY(log.contains("[vellora-obs-plugin] Vellora: Opening authorization URL"));
	QVERIFY(!log.all().contains(query.queryItemValue("state")));

	// A second login reuses the listener and gets a fresh state.
	auth.startLogin();
	QCOMPARE(browser->opened.size(), 2);
	QCOMPARE(log.matching("OAuth server listening").size(), 1);
	QVERIFY(QUrlQuery(browser->opened.at(1)).queryItemValue("state") != query.queryItemValue("state"));
}

void LoginTest::completeLoginThroughTheBrowser()
{
	AuthManager auth(*transfers);
	QVERIFY(!auth.isAuthenticated());
	completeLogin(auth);
	QVERIFY(auth.isAuthenticated());

	const auto tokenRequests = service->requestsTo("/oauth/token");
	QCOMPARE(tokenRequests.size(), 1);
	const auto &request = tokenRequests.first();
	QCOMPARE(formKeys(request.body),
		 (QStringList{"grant_type", "client_id", "code", "redirect_uri", "code_verifier"}));
	QStringList headerNames;
	for (const QByteArray &line : request.headerLines)
		headerNames.append(QString::fromUtf8(line.left(line.indexOf(':'))));
	QVERIFY(headerNames.contains("X-VELLORA-PLATFORM") && headerNames.contains("X-VELLORA-PLATFORM-VERSION"));
	QVERIFY(!headerNames.contains("Authorization"));
	QCOMPARE(request.header("X-VELLORA-PLATFORM-VERSION"), QByteArray(kPluginVersion));
	QCOMPARE(request.header("User-Agent"), QByteArray("OBS-Vellora/") + kPluginVersion);
	QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
	// The redirect_uri of the exchange is the one the browser was sent to.
	const QString authorizeRedirect =
		QUrlQuery(browser->opened.first()).queryItemValue("redirect_uri", QUrl::FullyDecoded);
	QCOMPARE(QUrlQuery(QString::fromUtf8(request.body)).queryItemValue("redirect_uri", QUrl::FullyDecoded),
		 authorizeRedirect);

	const QJsonObject file = tokenFile(runtime->tokenFile());
	QCOMPARE(file.value("access_token").toString(), auth.accessToken());
	QVERIFY(service->issuedSecrets().contains(file.value("refresh_token").toString()));
	const QDateTime expiry = QDateTime::fromString(file.value("expires_at").toString(), Qt::ISODate);
	QVERIFY(qAbs(QDateTime::currentDateTime().secsTo(expiry) - 3600) <= 5);
	QTRY_VERIFY(browser->lastPage.contains("Zalogowano"));

	// A reloaded tab replays the callback into the next login: its state no longer matches, and its
	// code is never exchanged again.
	QCOMPARE(browser->redirects.size(), 1);
	const QUrl callback = browser->redirects.first();
	QVERIFY(callback.query().contains("code="));
	auth.logout();
	QVERIFY(!QFile::exists(runtime->tokenFile()));
	QVERIFY(!auth.isAuthenticated());
	QSignalSpy complete(&auth, &AuthManager::authenticationComplete);
	LogCapture log;
	browser->follow = false;
	auth.startLogin();
	QTRY_COMPARE(browser->opened.size(), 2);
	QCOMPARE(QUrl(QUrlQuery(browser->opened.at(1)).queryItemValue("redirect_uri", QUrl::FullyDecoded)).port(),
		 callback.port());
	browser->load(callback);
	QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
	QCOMPARE(complete.at(0).at(0).toBool(), false);
	QVERIFY(log.contains("Vellora: OAuth state mismatch (expected: "));
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->requestsTo("/oauth/token").size(), 1);
	QVERIFY(!auth.isAuthenticated());
}

void LoginTest::refusedLogins_data()
{
	QTest::addColumn<int>("kind");
	QTest::addColumn<QString>("warning");
	QTest::newRow("state of another tab") << 0 << "Vellora: OAuth state mismatch (expected: ";
	QTest::newRow("state differing in case") << 1 << "Vellora: OAuth state mismatch (expected: ";
	QTest::newRow("exchange answered 400") << 2 << "Vellora: Token exchange failed:  (HTTP 400)";
	QTest::newRow("exchange unreachable") << 3 << "Vellora: Token exchange failed: Server returned nothing";
	QTest::newRow("2xx without tokens") << 4 << "Vellora: Token exchange failed: response lacks a token (HTTP 200)";
}

void LoginTest::refusedLogins()
{
	QFETCH(int, kind);
	QFETCH(QString, warning);
	if (kind == 2)
		service->setOverride("/oauth/token", Override::reply(400, R"({"error":"invalid_grant"})"));
	else if (kind == 3)
		service->setOverride("/oauth/token", Override::dropped());
	else if (kind == 4)
		service->setOverride("/oauth/token", Override::reply(200, R"({"token_type":"Bearer"})"));

	LogCapture log;
	AuthManager auth(*transfers);
	QSignalSpy complete(&auth, &AuthManager::authenticationComplete);
	browser->follow = kind >= 2;
	auth.startLogin();
	if (kind < 2) {
		const QUrlQuery query(browser->opened.first());
		QString state = query.queryItemValue("state");
		state = kind == 0                  ? QString(32, QLatin1Char('Z'))
			: state.toLower() == state ? state.toUpper()
						   : state.toLower();
		const QString redirect = query.queryItemValue("redirect_uri", QUrl::FullyDecoded);
		browser->load(QUrl(redirect + "?code=some-code&state=" + state));
	}
	QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
	QCOMPARE(complete.at(0).at(0).toBool(), false);
	QVERIFY2(log.contains(warning), qPrintable(log.all()));
	QVERIFY(!auth.isAuthenticated());
	QVERIFY(!QFile::exists(runtime->tokenFile()));
	if (kind < 2) {
		// The browser is told that the login failed.
		QTRY_COMPARE(browser->pagesLoaded, 1);
		QVERIFY2(browser->lastPage.contains(QString::fromUtf8("<h1>Błąd logowania</h1>").toUtf8()),
			 browser->lastPage.constData());
		QVERIFY(!browser->lastPage.contains("Zalogowano"));
		// At most 8 characters of either state are shown, and the listener has stopped.
		const QString line = log.matching("state mismatch").first();
		QVERIFY(QRegularExpression("expected: [A-Za-z0-9]{8}, got: [A-Za-z0-9]{8}\\)$").match(line).hasMatch());
		QVERIFY(log.contains("Vellora: OAuth server stopped"));
		QCOMPARE(service->requestsTo("/oauth/token").size(), 0);
	}
}

void LoginTest::deniedAccessKeepsTheLoginPending()
{
	service->setDenyAuthorization(true);
	AuthManager auth(*transfers);
	QSignalSpy complete(&auth, &AuthManager::authenticationComplete);
	auth.startLogin();
	QTRY_COMPARE_WITH_TIMEOUT(browser->pagesLoaded, 1, 10000);
	QVERIFY(browser->lastPage.contains("<p>access_denied</p>"));
	QVERIFY(waitUntilSettled());
	QCOMPARE(complete.count(), 0);
	QCOMPARE(service->requestsTo("/oauth/token").size(), 0);

	// The listener still waits: the streamer can approve in the same login.
	service->setDenyAuthorization(false);
	browser->load(browser->opened.first());
	QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, 10000);
	QVERIFY(complete.at(0).at(0).toBool());
}

void LoginTest::refreshRotatesTheTokens()
{
	storeLogin(*service, runtime->tokenFile());
	AuthManager auth(*transfers);
	QVERIFY(auth.isAuthenticated());
	const QString oldAccess = auth.accessToken();
	const QString oldRefresh = tokenFile(runtime->tokenFile()).value("refresh_token").toString();
	LogCapture log;

	auth.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed"), 10000);
	QVERIFY(auth.accessToken() != oldAccess);
	const QJsonObject file = tokenFile(runtime->tokenFile());
	QCOMPARE(file.value("access_token").toString(), auth.accessToken());
	QVERIFY(file.value("refresh_token").toString() != oldRefresh);
	QCOMPARE(formKeys(service->requestsTo("/oauth/token").first().body),
		 (QStringList{"grant_type", "client_id", "refresh_token"}));

	// The new refresh token works in its turn.
	log.clear();
	auth.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed"), 10000);
	QCOMPARE(service->refusedRefreshCount(), 0);
	QCOMPARE(service->tokenGrantCount("refresh_token"), 2);
}

void LoginTest::refreshOutcomes_data()
{
	QTest::addColumn<int>("status"); // -1: connection dropped
	QTest::addColumn<QByteArray>("body");
	QTest::addColumn<bool>("keepsLogin");
	QTest::addColumn<bool>("keepsRefreshToken");
	QTest::newRow("refused with 400") << 400 << QByteArray(R"({"error":"invalid_grant"})") << false << false;
	QTest::newRow("refused with 401") << 401 << QByteArray(R"({"error":"invalid_client"})") << false << false;
	QTest::newRow("unreachable") << -1 << QByteArray() << true << true;
	QTest::newRow("503") << 503 << QByteArray("busy") << true << true;
	QTest::newRow("408 request timeout") << 408 << QByteArray() << true << true;
	QTest::newRow("425 too early") << 425 << QByteArray() << true << true;
	QTest::newRow("429 too many requests") << 429 << QByteArray(R"({"error":"slow_down"})") << true << true;
	// Only a refusal as RFC 6749 §5.2 words it (400 or 401 with an OAuth error) ends the login.
	QTest::newRow("403 forbidden") << 403 << QByteArray(R"({"error":"access_denied"})") << true << true;
	QTest::newRow("403 page of a proxy") << 403 << QByteArray("<html>Blocked by policy</html>") << true << true;
	QTest::newRow("404 page") << 404 << QByteArray("<html>Not Found</html>") << true << true;
	QTest::newRow("301 moved") << 301 << QByteArray() << true << true;
	QTest::newRow("302 found") << 302 << QByteArray() << true << true;
	QTest::newRow("303 see other") << 303 << QByteArray() << true << true;
	QTest::newRow("400 page") << 400 << QByteArray("<html>Bad Request</html>") << true << true;
	QTest::newRow("400 without an OAuth error") << 400 << QByteArray(R"({"message":"bad"})") << true << true;
	QTest::newRow("401 page") << 401 << QByteArray("<html>Unauthorized</html>") << true << true;
	QTest::newRow("captive portal page") << 200 << QByteArray("<html>Sign in to Wi-Fi</html>") << true << true;
	QTest::newRow("2xx without access token") << 200 << QByteArray(R"({"expires_in":60})") << true << true;
	QTest::newRow("2xx without refresh token")
		<< 200 << QByteArray(R"({"access_token":"fresh","expires_in":60})") << true << true;
}

void LoginTest::refreshOutcomes()
{
	QFETCH(int, status);
	QFETCH(QByteArray, body);
	QFETCH(bool, keepsLogin);
	QFETCH(bool, keepsRefreshToken);
	storeLogin(*service, runtime->tokenFile());
	const QJsonObject before = tokenFile(runtime->tokenFile());
	service->setOverride("/oauth/token", status < 0 ? Override::dropped() : Override::reply(status, body));
	AuthManager auth(*transfers);
	LogCapture log;

	auth.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refresh") || log.contains("refresh answer"), 10000);
	QVERIFY(waitUntilSettled());
	QCOMPARE(auth.isAuthenticated(), keepsLogin);
	QCOMPARE(QFile::exists(runtime->tokenFile()), keepsLogin);
	if (keepsRefreshToken)
		QCOMPARE(tokenFile(runtime->tokenFile()).value("refresh_token"), before.value("refresh_token"));
	if (!keepsLogin)
		QVERIFY(log.contains("Vellora: Logged out"));

	// A kept login tries again at the next 401.
	if (keepsLogin) {
		service->clearOverrides();
		log.clear();
		auth.refreshAccessToken();
		QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed"), 10000);
	}
}

void LoginTest::overlappingRefreshesShareOneGrant()
{
	storeLogin(*service, runtime->tokenFile());
	service->setOverride("/oauth/token", Override::held());
	AuthManager auth(*transfers);
	LogCapture log;
	for (int i = 0; i < 3; ++i)
		auth.refreshAccessToken();
	QTRY_COMPARE(service->heldCount("/oauth/token"), 1);
	service->release("/oauth/token");
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed"), 10000);
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->tokenGrantCount("refresh_token"), 1);
	QVERIFY(auth.isAuthenticated());
}

void LoginTest::secretsOfEveryAlphabetLogInAndRefresh_data()
{
	QTest::addColumn<int>("style");
	QTest::newRow("hexadecimal") << int(LocalVelloraService::SecretStyle::Hex);
	QTest::newRow("base64 with + / =") << int(LocalVelloraService::SecretStyle::Base64);
	QTest::newRow("blanks, +, %41, &, =") << int(LocalVelloraService::SecretStyle::Reserved);
	QTest::newRow("non-ASCII") << int(LocalVelloraService::SecretStyle::NonAscii);
}

void LoginTest::secretsOfEveryAlphabetLogInAndRefresh()
{
	QFETCH(int, style);
	service->setSecretStyle(static_cast<LocalVelloraService::SecretStyle>(style));
	AuthManager auth(*transfers);
	completeLogin(auth);
	// The service found the code it issued, and the tokens are the ones it issued, byte for byte.
	QVERIFY(service->issuedSecrets().contains(auth.accessToken()));
	const QString refresh = tokenFile(runtime->tokenFile()).value("refresh_token").toString();
	QVERIFY(service->issuedSecrets().contains(refresh));

	// Refresh tokens rotate: each of two refreshes must present the last one exactly.
	LogCapture log;
	for (int round = 1; round <= 2; ++round) {
		log.clear();
		auth.refreshAccessToken();
		QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed"), 10000);
	}
	QCOMPARE(service->refusedRefreshCount(), 0);
	QCOMPARE(service->tokenGrantCount("refresh_token"), 2);
	QVERIFY(auth.isAuthenticated());
}

void LoginTest::answerOfAnEndedSessionChangesNothing_data()
{
	QTest::addColumn<bool>("granted");
	QTest::newRow("new tokens") << true;
	QTest::newRow("refusal") << false;
}

void LoginTest::answerOfAnEndedSessionChangesNothing()
{
	QFETCH(bool, granted);
	storeLogin(*service, runtime->tokenFile());
	service->setOverride("/oauth/token", (granted ? Override::held()
						      : Override::reply(400, R"({"error":"invalid_grant"})").heldBack())
						     .onlyFor(1));
	AuthManager auth(*transfers);
	LogCapture log;
	auth.refreshAccessToken();
	QTRY_COMPARE(service->heldCount("/oauth/token"), 1);

	// The streamer logs out and in again while the old refresh is on its way.
	auth.logout();
	completeLogin(auth);
	// The new login's own refresh is not taken for the old one still in flight.
	log.clear();
	auth.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed"), 10000);
	const QString current = auth.accessToken();

	service->release("/oauth/token");
	QVERIFY(waitUntilSettled());
	QVERIFY(log.contains("Vellora: Token answer for an ended login session ignored"));
	QCOMPARE(auth.accessToken(), current);
	QVERIFY(auth.isAuthenticated());
	QCOMPARE(tokenFile(runtime->tokenFile()).value("access_token").toString(), current);
	QVERIFY(!log.contains("Vellora: Logged out"));
}

void LoginTest::tokenFormsStayWithinTheirOrigin()
{
	storeLogin(*service, runtime->tokenFile());
	LocalVelloraService elsewhere;
	QVERIFY(elsewhere.start());
	AuthManager auth(*transfers);
	LogCapture log;

	// Within the origin, a 307 repeats the grant at the new address.
	service->setOverride("/oauth/token",
			     Override::reply(307)
				     .withHeader("Location: " + service->baseUrl().toUtf8() + "/oauth/token?moved=1")
				     .onlyFor(1));
	auth.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed"), 10000);
	QCOMPARE(service->requestsTo("/oauth/token").size(), 2);
	QCOMPARE(service->requestsTo("/oauth/token").last().body, service->requestsTo("/oauth/token").first().body);

	// To another origin (here another port), the refresh token is never sent: the 307 is the answer.
	log.clear();
	service->setOverride("/oauth/token", Override::reply(307).withHeader(
						     "Location: " + elsewhere.oauthBaseUrl().toUtf8() + "/token"));
	auth.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refresh failed"), 10000);
	QVERIFY(waitUntilSettled());
	QVERIFY(log.contains("Vellora HTTP: Not following a redirect to another origin"));
	QCOMPARE(elsewhere.requests().size(), 0);
}

void LoginTest::unsavedLoginSaysSo()
{
	// A folder where the token file belongs: no file can replace it, whoever runs the test.
	QVERIFY(QDir().mkpath(runtime->tokenFile()));
	LogCapture log;
	AuthManager auth(*transfers);
	completeLogin(auth);
	QVERIFY(auth.isAuthenticated());
	QVERIFY(!log.contains("Vellora: Authentication successful, tokens saved"));
	QVERIFY(log.contains("Vellora: Failed to save token file"));
	QVERIFY(log.contains("Vellora: Authentication successful, but the tokens could not be saved"));
	QVERIFY(QDir().rmdir(runtime->tokenFile()));
}

void LoginTest::unsavedRefreshSaysSoAndIsSavedAtExit()
{
	const QString path = runtime->tokenFile();
	storeLogin(*service, path);
	{
		AuthManager auth(*transfers);
		QVERIFY(auth.isAuthenticated());
		// A folder where the token file belongs: no save can replace it, whoever runs the test.
		QVERIFY(QFile::remove(path));
		QVERIFY(QDir().mkpath(path));
		LogCapture log;
		auth.refreshAccessToken();
		QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Failed to save token file"), 10000);
		QVERIFY(waitUntilSettled());
		QVERIFY(log.contains("Vellora: Token refreshed, but the tokens could not be saved: the login will not "
				     "survive a restart of OBS"));
		QVERIFY(!log.lines().contains("[vellora-obs-plugin] Vellora: Token refreshed"));
		QVERIFY(QDir().rmdir(path));
	} // as at OBS's exit
	QVERIFY(QFile::exists(path));

	// The next start holds the rotated refresh token, which the service still takes.
	AuthManager next(*transfers);
	QVERIFY(next.isAuthenticated());
	LogCapture log;
	next.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refresh"), 10000);
	QVERIFY(log.lines().contains("[vellora-obs-plugin] Vellora: Token refreshed"));
	QCOMPARE(service->refusedRefreshCount(), 0);
}

void LoginTest::refreshInFlightAtExit_data()
{
	QTest::addColumn<int>("answerAfterMs");
	QTest::addColumn<bool>("kept");
	// The module's unload waits 2 s at most, the first half of it for a refresh grant.
	QTest::newRow("answered within the exit's bound") << 300 << true;
	QTest::newRow("answered after it") << 6000 << false;
}

void LoginTest::refreshInFlightAtExit()
{
	QFETCH(int, answerAfterMs);
	QFETCH(bool, kept);
	const QString path = runtime->tokenFile();
	storeLogin(*service, path);
	const QByteArray before = readFileBytes(path);
	// The service rotates the refresh token when the grant arrives and answers later.
	service->setOverride("/oauth/token", Override::delayed(answerAfterMs));
	QElapsedTimer exitClock;
	{
		AuthManager auth(*transfers);
		auth.refreshAccessToken();
		QTRY_COMPARE(service->tokenGrantCount("refresh_token"), 1);
		exitClock.start();
	} // OBS's main window, and the dock with it, goes first; then the module unloads.
	transfers->shutdown(kUnloadBoundMs);
	const qint64 exitTook = exitClock.elapsed();
	QTRY_COMPARE(transfers->inFlight(), 0);
	transfers = std::make_unique<TransferRunner>(); // the next load's
	service->clearOverrides();
	qInfo("exit took %lld ms", static_cast<long long>(exitTook));

	if (!kept) {
		// The exit waited out the refresh's half of its bound, gave up, and returned within the bound;
		// nothing was written and nothing broke: the file is the old one.
		QVERIFY2(exitTook >= 1000 && exitTook < 2500, qPrintable(QString::number(exitTook)));
		QCOMPARE(readFileBytes(path), before);
		return;
	}
	// The exit waited for the answer, within its bound, and the next start holds the rotated refresh
	// token: still logged in, no browser needed.
	QVERIFY2(exitTook < 2500, qPrintable(QString::number(exitTook)));
	QVERIFY(readFileBytes(path) != before);
	LogCapture log;
	AuthManager next(*transfers);
	QVERIFY(next.isAuthenticated());
	next.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refresh"), 10000);
	QVERIFY(log.lines().contains("[vellora-obs-plugin] Vellora: Token refreshed"));
	QCOMPARE(service->refusedRefreshCount(), 0);
}

void LoginTest::saveUnderWayWhenTheUnloadsBoundEndsIsWaitedFor()
{
	const QString path = runtime->tokenFile();
	storeLogin(*service, path);
	const QByteArray before = readFileBytes(path);
	// A slow disk: the save of the refresh's answer takes 1.5 s, more than the unload's 1 s bound.
	std::atomic<bool> saving{false};
	onTokenSaveFileCreated([&saving](const QString &) {
		saving = true;
		QThread::msleep(1500);
	});
	service->setOverride("/oauth/token", Override::held().onlyFor(1));
	{
		AuthManager auth(*transfers);
		auth.refreshAccessToken();
		QTRY_COMPARE(service->heldCount("/oauth/token"), 1);
		service->release("/oauth/token");
		QTRY_VERIFY_WITH_TIMEOUT(saving.load(), 10000);
	} // the dock goes; the module unloads while the worker is inside the save
	QElapsedTimer clock;
	clock.start();
	transfers->shutdown(1000);
	const qint64 unloadTook = clock.elapsed();
	// Read before anything else can happen: the unload has returned, so the save must be over, whole.
	const QByteArray afterUnload = readFileBytes(path);
	onTokenSaveFileCreated(nullptr);
	QTRY_COMPARE(transfers->inFlight(), 0);
	transfers = std::make_unique<TransferRunner>(); // the next load's
	qInfo("unload took %lld ms", static_cast<long long>(unloadTook));
	QVERIFY(afterUnload != before);
	QVERIFY(service->issuedSecrets().contains(
		QJsonDocument::fromJson(afterUnload).object().value("refresh_token").toString()));
	QVERIFY(QDir(QFileInfo(path).path()).entryList({"tokens.json.save-*"}, QDir::Files).isEmpty());
	// Bounded all the same: the bound, plus what is left of the one save under way.
	QVERIFY(unloadTook < 1000 + 1500 + 500);
}

void LoginTest::exitSaveNeverWritesOlderTokensOverNewer_data()
{
	QTest::addColumn<bool>("answered");
	QTest::newRow("second grant's answer written, its outcome still queued") << true;
	QTest::newRow("second grant's answer still on its way") << false;
}

void LoginTest::exitSaveNeverWritesOlderTokensOverNewer()
{
	QFETCH(bool, answered);
	const QString path = runtime->tokenFile();
	storeLogin(*service, path);
	{
		AuthManager auth(*transfers);
		// The first refresh's save fails: its pair lives in memory only.
		QVERIFY(QFile::remove(path));
		QVERIFY(QDir().mkpath(path));
		LogCapture log;
		auth.refreshAccessToken();
		QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed, but the tokens could not be saved"),
					 10000);
		QVERIFY(QDir().rmdir(path));

		// A later 401 sends that pair's refresh token; the service rotates it at once.
		if (!answered)
			service->setOverride("/oauth/token", Override::held().onlyFor(1));
		auth.refreshAccessToken();
		QElapsedTimer clock;
		clock.start();
		if (answered) {
			// The grant's worker writes the new pair, while this thread is busy with OBS's exit and
			// handles no event: the grant's outcome stays queued.
			while (!QFile::exists(path) && clock.elapsed() < 10000)
				QThread::msleep(5);
			QVERIFY(QFile::exists(path));
		} else {
			while (service->tokenGrantCount("refresh_token") < 2 && clock.elapsed() < 10000)
				QThread::msleep(5);
			QCOMPARE(service->tokenGrantCount("refresh_token"), 2);
		}
		const QByteArray beforeExit = readFileBytes(path);
		// The exit's retry of the failed save.
		auth.saveUnsavedTokens();
		if (answered) {
			// The newer pair is on disk already: the retry writes nothing.
			QCOMPARE(readFileBytes(path), beforeExit);
		} else {
			// The answer may never come (OBS exits first): the pair in use is written, and the answer's
			// newer pair over it when it comes.
			const QByteArray inUse = readFileBytes(path);
			QVERIFY(!inUse.isEmpty());
			service->release("/oauth/token");
			QTRY_VERIFY_WITH_TIMEOUT(readFileBytes(path) != inUse, 10000);
		}
	} // the dock goes, and its manager tries the failed save once more
	QVERIFY(waitUntilSettled());

	// The file holds the pair the service issued last: the next start refreshes with it.
	LogCapture log;
	AuthManager next(*transfers);
	QVERIFY(next.isAuthenticated());
	next.refreshAccessToken();
	QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refresh"), 10000);
	QVERIFY2(log.lines().contains("[vellora-obs-plugin] Vellora: Token refreshed"), qPrintable(log.all()));
	QCOMPARE(service->refusedRefreshCount(), 0);
}

void LoginTest::debugLogOfLoginAndRefreshHoldsNoSecret()
{
	LogCapture log;
	{
		AuthManager auth(*transfers);
		completeLogin(auth);
		auth.refreshAccessToken();
		QTRY_VERIFY_WITH_TIMEOUT(log.contains("Vellora: Token refreshed"), 10000);
		auth.logout();
	}
	QStringList secrets = service->issuedSecrets();
	for (const auto &request : service->requestsTo("/oauth/token")) {
		const QUrlQuery form(QString::fromUtf8(request.body));
		if (form.hasQueryItem("code_verifier"))
			secrets.append(form.queryItemValue("code_verifier", QUrl::FullyDecoded));
	}
	QVERIFY(secrets.size() >= 5);
	QVERIFY(log.contains("Vellora: Token request body: grant_type=authorization_code"));
	QVERIFY(log.contains("Vellora: Token response: "));
	const QString all = log.all();
	for (const QString &secret : secrets)
		QVERIFY2(!all.contains(secret), qPrintable(secret));
}

VELLORA_TEST_MAIN(LoginTest, QApplication)
#include "test_login.moc"
