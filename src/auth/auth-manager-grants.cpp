#include "auth/auth-manager.hpp"
#include "auth/form-encoding.hpp"
#include "auth/oauth-server.hpp"
#include "auth/token-response.hpp"
#include "auth/token-store.hpp"
#include "net/transfer-runner.hpp"
#include "base/plugin-constants.hpp"
#include "base/service-urls.hpp"
#include "base/plugin-log.hpp"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QThread>

namespace {

QString tokenEndpoint()
{
	return oauthBaseUrl() + QStringLiteral("/token");
}

HttpHeaders tokenHeaders()
{
	HttpHeaders headers;
	headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
	headers.insert(QStringLiteral("X-VELLORA-PLATFORM"), kPlatformName);
	headers.insert(QStringLiteral("X-VELLORA-PLATFORM-VERSION"), QString::fromLatin1(kPluginVersion));
	return headers;
}

// RFC 6749 §5.2: the service refuses a grant with a 400 (or a 401 for the client) whose JSON body names an
// OAuth error. Anything else (no answer, a server fault, a redirect, a proxy's or firewall's page) says
// nothing about the login.
bool isRefusal(const HttpResponse &response)
{
	if (response.statusCode != 400 && response.statusCode != 401)
		return false;
	const QJsonValue error = QJsonDocument::fromJson(response.body).object().value(QLatin1String("error"));
	return error.isString() && !error.toString().isEmpty();
}

// With rotating refresh tokens (RFC 6749 §6, §10.4) a refusal may only mean that another OBS sharing the
// token file has just spent the token both held, and its save may not have landed yet. Before the window
// thread decides, the worker gives such a save a moment, longer while one is seen under way. Bounded, and cut
// short at unload, which waits for a worker inside this.
constexpr int refusalSettleMs = 500;
constexpr int saveUnderWayMs = 2000;

void waitForASaveOfTheRefusedToken(const QString &path, const QString &refusedToken,
				   const TransferRunner::UnloadCheck &unloading)
{
	QElapsedTimer clock;
	clock.start();
	for (;;) {
		TokenFileContent onDisk;
		if (!TokenStore::readFile(path, &onDisk) || onDisk.refreshToken != refusedToken)
			return;
		if (clock.elapsed() >= (TokenStore::saveUnderWay(path) ? saveUnderWayMs : refusalSettleMs))
			return;
		// At unload the refusal's outcome is dropped anyway: the wait would only hold OBS's exit.
		if (unloading())
			return;
		QThread::msleep(20);
	}
}

} // namespace

void AuthManager::exchangeCodeForToken(const QString &code)
{
	if (exiting) {
		plugin_log(LOG_DEBUG, "Vellora: No token exchange after OBS's exit");
		return;
	}
	const QString url = tokenEndpoint();
	const QString redirectUri = server->redirectUri();
	plugin_log(LOG_INFO, "Vellora: Token exchange URL: %s", url.toUtf8().constData());
	plugin_log(LOG_INFO, "Vellora: Redirect URI: %s", redirectUri.toUtf8().constData());

	// RFC 6749 §4.1.3 with the code verifier of RFC 7636 §4.5.
	const FormItems form{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
			     {QStringLiteral("client_id"), kClientId},
			     {QStringLiteral("code"), code},
			     {QStringLiteral("redirect_uri"), redirectUri},
			     {QStringLiteral("code_verifier"), codeVerifier}};
	plugin_log(LOG_DEBUG, "Vellora: Token request body: %s", maskedTokenForm(form).constData());

	const quint64 grantSession = session;
	const quint64 generation = ++lastGeneration;
	const auto onWindowThread = [this, grantSession, generation](const HttpResponse &response,
								     SaveOutcome savedOnWorker) {
		handleTokenResponse(grantSession, generation, response, savedOnWorker);
	};
	transfers.startReading<SaveOutcome>(
		this, QStringLiteral("POST"), url, formEncode(form), tokenHeaders(),
		saveAnswerOnWorker(sessionTicket, tokenStore->tokenFilePath(), generation, QString()), onWindowThread,
		RedirectRule::KeepOrigin);
}

bool AuthManager::sessionEnded(quint64 grantSession) const
{
	if (grantSession == session)
		return false;
	plugin_log(LOG_DEBUG, "Vellora: Token answer for an ended login session ignored");
	return true;
}

void AuthManager::endSession()
{
	++session;
	refreshInFlight = false;
	{
		QMutexLocker lock(&sessionTicket->mutex);
		sessionTicket->current = false;
	}
	sessionTicket = std::make_shared<LoginSessionTicket>();
}

void AuthManager::handleTokenResponse(quint64 grantSession, quint64 generation, const HttpResponse &response,
				      SaveOutcome savedOnWorker)
{
	if (sessionEnded(grantSession))
		return;
	if (!isSuccess(response)) {
		plugin_log(LOG_WARNING, "Vellora: Token exchange failed: %s (HTTP %d)",
			   response.error.toUtf8().constData(), response.statusCode);
		plugin_log(LOG_WARNING, "Vellora: Response body: %s",
			   response.body.left(kLoggedBodyExcerptBytes).constData());
		Q_EMIT authenticationComplete(false);
		return;
	}

	plugin_log(LOG_DEBUG, "Vellora: Token response: %s", maskedTokenResponse(response.body).left(200).constData());
	const TokenResponse answer = readTokenResponse(response.body);
	const QString access = answer.accessToken;
	const QString refresh = answer.refreshToken;
	const int expiresIn = answer.expiresIn;
	plugin_log(LOG_INFO, "Vellora: Got access token (length: %d), refresh token (length: %d), expires in: %d",
		   static_cast<int>(access.size()), static_cast<int>(refresh.size()), expiresIn);

	// Without both tokens nobody is logged in, so the login has failed whatever the status said.
	if (access.isEmpty() || refresh.isEmpty()) {
		plugin_log(LOG_WARNING, "Vellora: Token exchange failed: response lacks a token (HTTP %d)",
			   response.statusCode);
		Q_EMIT authenticationComplete(false);
		return;
	}

	const bool saved = takeGrantedTokens(access, refresh, expiresIn, generation, savedOnWorker);
	state.clear();
	codeVerifier.clear();
	if (saved)
		plugin_log(LOG_INFO, "Vellora: Authentication successful, tokens saved");
	else
		plugin_log(LOG_WARNING,
			   "Vellora: Authentication successful, but the tokens could not be saved: the login lasts "
			   "until OBS closes");
	Q_EMIT authenticationComplete(true);
}

void AuthManager::refreshAccessToken()
{
	if (exiting) {
		plugin_log(LOG_DEBUG, "Vellora: No token refresh after OBS's exit");
		return;
	}
	if (refreshToken_.isEmpty()) {
		plugin_log(LOG_WARNING, "Vellora: No refresh token available");
		return;
	}
	// One poll can bring several 401s at once; with rotating refresh tokens a second grant with the
	// same token would be refused and log the streamer out, so they share the one in flight.
	if (refreshInFlight)
		return;
	// With rotating refresh tokens, the one this instance holds is spent once another instance has
	// refreshed: its tokens are the ones to use.
	if (adoptTokensOfAnotherInstance())
		return;
	doRefreshToken();
}

bool AuthManager::adoptTokensOfAnotherInstance()
{
	TokenFileContent onDisk;
	if (!TokenStore::readFile(tokenStore->tokenFilePath(), &onDisk))
		return false;
	if (onDisk.accessToken.isEmpty() || onDisk.refreshToken.isEmpty() || onDisk.refreshToken == refreshToken_ ||
	    onDisk.refreshToken == refreshTokenOfTheFile)
		return false;
	accessToken_ = onDisk.accessToken;
	refreshToken_ = onDisk.refreshToken;
	expiresAt = onDisk.expiresAt.isEmpty() ? QDateTime() : QDateTime::fromString(onDisk.expiresAt, Qt::ISODate);
	tokenStore->setAccessToken(accessToken_);
	tokenStore->setRefreshToken(refreshToken_);
	tokenStore->setExpiresAt(expiresAt);
	refreshTokenOfTheFile = refreshToken_;
	tokensUnsaved = false;
	tokensGeneration = ++lastGeneration;
	{
		QMutexLocker lock(&sessionTicket->mutex);
		sessionTicket->writtenGeneration = tokensGeneration;
	}
	plugin_log(LOG_INFO, "Vellora: Took the tokens that another OBS instance saved");
	return true;
}

void AuthManager::doRefreshToken()
{
	// RFC 6749 §6.
	const FormItems form{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
			     {QStringLiteral("client_id"), kClientId},
			     {QStringLiteral("refresh_token"), refreshToken_}};

	refreshInFlight = true;
	const quint64 grantSession = session;
	// Its answer is newer than every pair this instance holds or has written.
	const quint64 generation = ++lastGeneration;
	const QString path = tokenStore->tokenFilePath();
	const QString sentRefreshToken = refreshToken_;
	const TransferRunner::ReadOnWorker<SaveOutcome> saveAnswer =
		saveAnswerOnWorker(sessionTicket, path, generation, sentRefreshToken);
	// A refusal's answer is not saved; its worker gives another instance's save a moment instead.
	const auto saveOrWaitOnWorker = [saveAnswer, path, sentRefreshToken,
					 unloading = transfers.unloadCheck()](HttpResponse &response) {
		if (isRefusal(response)) {
			if (!path.isEmpty())
				waitForASaveOfTheRefusedToken(path, sentRefreshToken, unloading);
			return SaveOutcome::Skipped;
		}
		return saveAnswer(response);
	};
	const auto onWindowThread = [this, grantSession, generation, sentRefreshToken](const HttpResponse &response,
										       SaveOutcome savedOnWorker) {
		handleRefreshResponse(grantSession, generation, sentRefreshToken, response, savedOnWorker);
	};
	transfers.startReading<SaveOutcome>(this, QStringLiteral("POST"), tokenEndpoint(), formEncode(form),
					    tokenHeaders(), saveOrWaitOnWorker, onWindowThread,
					    RedirectRule::KeepOrigin, TransferRunner::AtExit::Finish);
}

void AuthManager::handleRefreshResponse(quint64 grantSession, quint64 generation, const QString &sentRefreshToken,
					const HttpResponse &response, SaveOutcome savedOnWorker)
{
	// The answer to a grant of a login that has ended since (logout, or a new login) changes nothing.
	if (sessionEnded(grantSession))
		return;
	refreshInFlight = false;

	if (!isSuccess(response)) {
		plugin_log(LOG_WARNING, "Vellora: Token refresh failed: %s", response.error.toUtf8().constData());
		// Only the service's refusal ends the login; anything else keeps it, and the refresh is tried
		// again at the next 401.
		if (!isRefusal(response)) {
			plugin_log(LOG_WARNING, "Vellora: Keeping the login, the refresh is retried later (HTTP %d)",
				   response.statusCode);
			return;
		}
		// Refused because another instance had rotated the refresh token meanwhile: its tokens are good.
		if (adoptTokensOfAnotherInstance())
			return;
		logOutAfterRefusal(sentRefreshToken);
		return;
	}

	const TokenResponse answer = readTokenResponse(response.body);
	if (!answer.isObject || answer.accessToken.isEmpty()) {
		plugin_log(LOG_WARNING, "Vellora: Token refresh answer holds no access token; keeping the login");
		return;
	}
	// RFC 6749 §6: a service may keep the refresh token, in which case the answer omits it. The worker has
	// tried the save already (savedOnWorker); a failed one is tried again at the next chance, not at once on
	// this thread.
	const QString refreshToken = answer.refreshToken.isEmpty() ? refreshToken_ : answer.refreshToken;
	const bool saved =
		takeGrantedTokens(answer.accessToken, refreshToken, answer.expiresIn, generation, savedOnWorker);
	if (saved)
		plugin_log(LOG_INFO, "Vellora: Token refreshed");
	else
		plugin_log(LOG_WARNING,
			   "Vellora: Token refreshed, but the tokens could not be saved: the login will not survive a "
			   "restart of OBS unless a later save succeeds");
}
