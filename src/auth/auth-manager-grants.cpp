#include "auth/auth-manager.hpp"
#include "auth/form-encoding.hpp"
#include "auth/oauth-server.hpp"
#include "auth/token-response.hpp"
#include "auth/token-store.hpp"
#include "net/transfer-runner.hpp"
#include "plugin/plugin-constants.hpp"
#include "plugin/plugin-log.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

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

} // namespace

void AuthManager::exchangeCodeForToken(const QString &code)
{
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
	TransferRunner::start(
		this, QStringLiteral("POST"), url, formEncode(form), tokenHeaders(),
		[this, grantSession](const HttpResponse &response) { handleTokenResponse(grantSession, response); },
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

void AuthManager::handleTokenResponse(quint64 grantSession, const HttpResponse &response)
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

	const bool saved = storeTokens(access, refresh, expiresIn, ++lastGeneration);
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
	const QString path = tokenStore->tokenFilePath();
	QFile file(path);
	TokenFileContent onDisk;
	if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || !TokenStore::parseFile(file.readAll(), &onDisk))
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
	// The answer is written to disk on the worker the moment it arrives, and the grant finishes even when
	// OBS exits meanwhile: a service that rotates refresh tokens has spent the one on disk by then, and
	// the dock may be gone before the answer is here.
	const std::shared_ptr<LoginSessionTicket> ticket = sessionTicket;
	const QString path = tokenStore->tokenFilePath();
	const QString currentRefreshToken = refreshToken_;
	auto keepAnswer = [ticket, path, currentRefreshToken, generation](HttpResponse &response) {
		if (!isSuccess(response) || path.isEmpty())
			return;
		const TokenResponse answer = readTokenResponse(response.body);
		if (!answer.isObject || answer.accessToken.isEmpty())
			return;
		QMutexLocker lock(&ticket->mutex);
		if (!ticket->current || generation < ticket->writtenGeneration)
			return;
		const bool saved =
			TokenStore::writeFile(path, answer.accessToken,
					      answer.refreshToken.isEmpty() ? currentRefreshToken : answer.refreshToken,
					      QDateTime::currentDateTime().addSecs(answer.expiresIn));
		if (saved)
			ticket->writtenGeneration = generation;
		response.parsed = saved;
	};
	TransferRunner::start(
		this, QStringLiteral("POST"), tokenEndpoint(), formEncode(form), tokenHeaders(),
		[this, grantSession, generation](const HttpResponse &response) {
			handleRefreshResponse(grantSession, generation, response);
		},
		RedirectRule::KeepOrigin, keepAnswer, TransferRunner::AtExit::Finish);
}

void AuthManager::handleRefreshResponse(quint64 grantSession, quint64 generation, const HttpResponse &response)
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
		logout();
		return;
	}

	const TokenResponse answer = readTokenResponse(response.body);
	if (!answer.isObject || answer.accessToken.isEmpty()) {
		plugin_log(LOG_WARNING, "Vellora: Token refresh answer holds no access token; keeping the login");
		return;
	}
	// RFC 6749 §6: a service may keep the refresh token, in which case the answer omits it. The worker has
	// tried the save already (its outcome is in parsed); a failed one is tried again at the next chance,
	// not at once on this thread.
	const QString refreshToken = answer.refreshToken.isEmpty() ? refreshToken_ : answer.refreshToken;
	bool saved = false;
	if (response.parsed.isValid()) {
		useTokens(answer.accessToken, refreshToken, answer.expiresIn, generation);
		saved = response.parsed.toBool();
		tokensUnsaved = !saved;
		if (saved)
			refreshTokenOfTheFile = refreshToken;
	} else {
		saved = storeTokens(answer.accessToken, refreshToken, answer.expiresIn, generation);
	}
	if (saved)
		plugin_log(LOG_INFO, "Vellora: Token refreshed");
	else
		plugin_log(LOG_WARNING,
			   "Vellora: Token refreshed, but the tokens could not be saved: the login will not survive a "
			   "restart of OBS unless a later save succeeds");
}

void AuthManager::saveUnsavedTokens()
{
	// A service that rotates refresh tokens has spent the one on disk: the file must get the new one.
	if (!tokensUnsaved || !isAuthenticated())
		return;
	// A refresh on its way may never be answered (it is aborted when OBS exits before the service
	// answers), so the tokens in use are written all the same; if its answer comes, it is newer and its
	// worker writes it over them, and if it was written already, this save writes nothing.
	tokensUnsaved = !saveTokensInUse();
	if (!tokensUnsaved)
		plugin_log(LOG_INFO, "Vellora: Tokens saved at last");
}

void AuthManager::useTokens(const QString &accessToken, const QString &refreshToken, int expiresIn, quint64 generation)
{
	accessToken_ = accessToken;
	refreshToken_ = refreshToken;
	expiresAt = QDateTime::currentDateTime().addSecs(expiresIn);
	tokenStore->setAccessToken(accessToken_);
	tokenStore->setRefreshToken(refreshToken_);
	tokenStore->setExpiresAt(expiresAt);
	tokensGeneration = generation;
	tokensUnsaved = false;
}

bool AuthManager::storeTokens(const QString &accessToken, const QString &refreshToken, int expiresIn,
			      quint64 generation)
{
	useTokens(accessToken, refreshToken, expiresIn, generation);
	tokensUnsaved = !saveTokensInUse();
	return !tokensUnsaved;
}

bool AuthManager::saveTokensInUse()
{
	QMutexLocker lock(&sessionTicket->mutex);
	if (tokensGeneration < sessionTicket->writtenGeneration) {
		plugin_log(LOG_DEBUG, "Vellora: Older tokens not saved over newer ones");
		return true;
	}
	if (!tokenStore->save())
		return false;
	sessionTicket->writtenGeneration = tokensGeneration;
	refreshTokenOfTheFile = refreshToken_;
	return true;
}
