#pragma once

#include "net/http-response.hpp"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class OAuthServer;
class TokenStore;

// The current login session as the transfer workers see it: a refresh answer is written to disk by its
// worker only while its session is current. Ending a session (logout, a new login) takes the mutex, so
// it waits for a write under way and no write follows it.
// Every pair of tokens has a generation, higher for later pairs; every save, on any thread, happens under
// the mutex and only if no later pair has been written, so an older pair never replaces a newer one.
struct LoginSessionTicket {
	QMutex mutex;
	bool current = true;
	quint64 writtenGeneration = 0;
};

// The streamer's login: the authorization-code flow with PKCE (RFC 6749 §4.1, RFC 7636) through the
// system browser and a loopback redirect, the tokens it yields, and their refresh.
class AuthManager : public QObject {
	Q_OBJECT

public:
	explicit AuthManager(QObject *parent = nullptr);
	// Tries once more to save tokens whose last save failed.
	~AuthManager() override;

	void startLogin();
	void logout();
	bool isAuthenticated() const;
	QString accessToken() const { return accessToken_; }
	// Counts login sessions: each logout and each new login starts a new one. A reply to a request sent
	// in an earlier session belongs to a login that has ended.
	quint64 loginSession() const { return session; }
	// Starts a refresh grant unless one is already on its way; returns at once.
	void refreshAccessToken();
	// Saves the tokens in use when their last save failed (OBS's exit calls it); does nothing otherwise.
	void saveUnsavedTokens();

Q_SIGNALS:
	void authenticationComplete(bool success);

private:
	void onCodeReceived(const QString &code, const QString &state);
	void exchangeCodeForToken(const QString &code);
	void handleTokenResponse(quint64 grantSession, const HttpResponse &response);
	void doRefreshToken();
	void handleRefreshResponse(quint64 grantSession, quint64 generation, const HttpResponse &response);
	// Puts the tokens of this generation in use (in memory), as saved already.
	void useTokens(const QString &accessToken, const QString &refreshToken, int expiresIn, quint64 generation);
	// Puts the tokens of this generation in use and saves them. False when they could not be written to
	// disk; they are in use all the same.
	bool storeTokens(const QString &accessToken, const QString &refreshToken, int expiresIn, quint64 generation);
	// Writes the tokens in use, unless a later pair has been written already (which counts as saved).
	bool saveTokensInUse();
	// Ends the current login session: answers to grants it started are ignored from now on.
	void endSession();
	bool sessionEnded(quint64 grantSession) const;
	// Another OBS instance that shares the token file may have rotated the tokens: when the file holds a
	// refresh token that this instance neither holds nor wrote or read last, its tokens are taken into
	// use. True when they were.
	bool adoptTokensOfAnotherInstance();

	TokenStore *tokenStore;
	OAuthServer *server;
	QString state;
	// The state of this login's callback once it has been taken: a repeat of that callback is no new one.
	QString spentState;
	QString codeVerifier;
	QString accessToken_;
	QString refreshToken_;
	QDateTime expiresAt;
	quint64 session = 0;
	// The refresh token this instance last wrote to the token file or read from it.
	QString refreshTokenOfTheFile;
	std::shared_ptr<LoginSessionTicket> sessionTicket = std::make_shared<LoginSessionTicket>();
	// A refresh grant of the current session is on its way.
	bool refreshInFlight = false;
	// The tokens in use differ from those on disk: their last save failed.
	bool tokensUnsaved = false;
	// The generation of the tokens in use, and the last one handed out (see LoginSessionTicket).
	quint64 tokensGeneration = 0;
	quint64 lastGeneration = 0;
};
