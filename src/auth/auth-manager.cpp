#include "auth/auth-manager.hpp"
#include "auth/oauth-server.hpp"
#include "auth/pkce.hpp"
#include "auth/token-store.hpp"
#include "base/plugin-constants.hpp"
#include "base/service-urls.hpp"
#include "base/plugin-log.hpp"

#include <QDesktopServices>
#include <QUrl>
#include <QUrlQuery>

AuthManager::AuthManager(TransferRunner &transfers, QObject *parent)
    : QObject(parent), transfers(transfers), tokenStore(new TokenStore(this)), server(new OAuthServer(this))
{
	connect(server, &OAuthServer::codeReceived, this, &AuthManager::onCodeReceived);
	tokenStore->load();
	accessToken_ = tokenStore->accessToken();
	refreshToken_ = tokenStore->refreshToken();
	expiresAt = tokenStore->expiresAt();
	refreshTokenOfTheFile = refreshToken_;
}

AuthManager::~AuthManager()
{
	saveUnsavedTokens();
}

void AuthManager::startLogin()
{
	endSession();
	state = randomString(kStateAlphabet, 32);
	spentState.clear();
	codeVerifier = randomString(kVerifierAlphabet, 64);
	const QString challenge = codeChallengeS256(codeVerifier);

	// The login goes on even when no port could be bound: the listener has logged why.
	server->start();
	server->expectState(state);

	// RFC 6749 §4.1.1 with the PKCE parameters of RFC 7636 §4.3.
	QUrlQuery query;
	query.addQueryItem(QStringLiteral("client_id"), kClientId);
	query.addQueryItem(QStringLiteral("redirect_uri"), server->redirectUri());
	query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
	query.addQueryItem(QStringLiteral("scope"), kScope);
	query.addQueryItem(QStringLiteral("state"), state);
	query.addQueryItem(QStringLiteral("code_challenge"), challenge);
	query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
	QUrl url(oauthBaseUrl() + QStringLiteral("/authorize"));
	url.setQuery(query);

	plugin_log(LOG_INFO, "Vellora: Opening authorization URL");
	if (!QDesktopServices::openUrl(url))
		plugin_log(LOG_WARNING, "Vellora: The browser could not be opened for the login");
}

void AuthManager::onCodeReceived(const QString &code, const QString &receivedState)
{
	plugin_log(LOG_INFO, "Vellora: OAuth callback received, code length: %d", static_cast<int>(code.size()));
	server->stop();

	// A connection the browser opened before the listener stopped may bring the same callback again. Its
	// code must not be exchanged twice: RFC 6749 §4.1.2 lets the service revoke every token issued for a
	// code used twice. The login goes on with the first one.
	if (!spentState.isEmpty() && receivedState == spentState) {
		plugin_log(LOG_INFO, "Vellora: Repeated OAuth callback ignored");
		return;
	}
	// RFC 6749 §10.12: a redirect that does not carry this login's state is not ours.
	if (state.isEmpty() || receivedState != state) {
		plugin_log(LOG_WARNING, "Vellora: OAuth state mismatch (expected: %s, got: %s)",
			   state.left(8).toUtf8().constData(), receivedState.left(8).toUtf8().constData());
		Q_EMIT authenticationComplete(false);
		return;
	}
	plugin_log(LOG_INFO, "Vellora: State verified, exchanging code for token...");
	spentState = state;
	state.clear();
	server->stateSpent();
	exchangeCodeForToken(code);
}

void AuthManager::logout()
{
	forgetLogin();
	tokenStore->clear();
	plugin_log(LOG_INFO, "Vellora: Logged out");
}

void AuthManager::forgetLogin()
{
	endSession();
	tokensUnsaved = false;
	accessToken_.clear();
	refreshToken_.clear();
	refreshTokenOfTheFile.clear();
	expiresAt = QDateTime();
	tokenStore->setAccessToken(QString());
	tokenStore->setRefreshToken(QString());
	tokenStore->setExpiresAt(QDateTime());
}

void AuthManager::logOutAfterRefusal(const QString &refusedToken)
{
	TokenFileContent onDisk;
	if (TokenStore::readFile(tokenStore->tokenFilePath(), &onDisk) && onDisk.refreshToken == refusedToken) {
		logout();
		return;
	}
	// The file holds no token the service refused: this instance's last pair never reached it, or
	// another instance wrote or removed it. It is left to whoever did.
	forgetLogin();
	plugin_log(LOG_INFO, "Vellora: Logged out; the token file holds no refused token and is left as it is");
}

bool AuthManager::isAuthenticated() const
{
	return !accessToken_.isEmpty() && !refreshToken_.isEmpty();
}
