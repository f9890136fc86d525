#pragma once

#include "net/access-token-source.hpp"
#include "net/http-response.hpp"
#include "net/transfer-runner.hpp"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class OAuthServer;
class TokenStore;

// The current login session as the transfer workers see it: a grant's answer is put on disk by its
// worker only while its session is current. A save writes and syncs its temporary file outside the mutex
// and renames it under it, so ending a session (logout, a new login) waits at most for a rename, never for
// the disk, and no rename follows it.
// Every pair of tokens has a generation, higher for later pairs; every rename, on any thread, happens under
// the mutex and only if no later pair has been written, so an older pair never replaces a newer one.
struct LoginSessionTicket {
	QMutex mutex;
	bool current = true;
	quint64 writtenGeneration = 0;
};

// What a save of a grant's answer came to. Skipped comes first: it is also what a grant's handler gets when
// its worker did not try (no answer to save, or the unload's bound had passed).
enum class SaveOutcome { Skipped, Saved, Failed };

// The streamer's login: the authorization-code flow with PKCE (RFC 6749 §4.1, RFC 7636) through the
// system browser and a loopback redirect, the tokens it yields, and their refresh.
class AuthManager : public QObject, public AccessTokenSource {
	Q_OBJECT

public:
	// Its token grants run on transfers, which must outlive it.
	explicit AuthManager(TransferRunner &transfers, QObject *parent = nullptr);
	// Tries once more to save tokens whose last save failed.
	~AuthManager() override;

	void startLogin();
	void logout();
	bool isAuthenticated() const;
	QString accessToken() const override { return accessToken_; }
	// Each logout and each new login starts a new session.
	quint64 loginSession() const override { return session; }
	// Starts a refresh grant unless one is already on its way; returns at once.
	void refreshAccessToken();
	// OBS's exit calls it: no token grant starts from now on, and the tokens in use are saved if their
	// last save failed (unless another instance has saved a newer pair meanwhile: that one is taken).
	void saveUnsavedTokens();

Q_SIGNALS:
	void authenticationComplete(bool success);

private:
	void onCodeReceived(const QString &code, const QString &state);
	void exchangeCodeForToken(const QString &code);
	// On the user-interface thread, with the answer and what its worker's save of it came to.
	void handleTokenResponse(quint64 grantSession, quint64 generation, const HttpResponse &response,
				 SaveOutcome savedOnWorker);
	void doRefreshToken();
	void handleRefreshResponse(quint64 grantSession, quint64 generation, const QString &sentRefreshToken,
				   const HttpResponse &response, SaveOutcome savedOnWorker);
	// A grant's reader: keeps its answer on disk from its worker, for the ticket's session (see
	// auth-manager-saving.cpp).
	static TransferRunner::ReadOnWorker<SaveOutcome>
	saveAnswerOnWorker(const std::shared_ptr<LoginSessionTicket> &ticket, const QString &path, quint64 generation,
			   const QString &keptRefreshToken);
	// Puts a grant's tokens in use; savedOnWorker is what its worker's save came to (Skipped: it saved
	// nothing, and they are saved here). True when they are on disk.
	bool takeGrantedTokens(const QString &accessToken, const QString &refreshToken, int expiresIn,
			       quint64 generation, SaveOutcome savedOnWorker);
	// Puts the tokens of this generation in use (in memory), as saved already.
	void useTokens(const QString &accessToken, const QString &refreshToken, int expiresIn, quint64 generation);
	// Puts the tokens of this generation in use and saves them. False when they could not be written to
	// disk; they are in use all the same.
	bool storeTokens(const QString &accessToken, const QString &refreshToken, int expiresIn, quint64 generation);
	// Writes the tokens in use, unless a later pair has been written already (which counts as saved).
	// With yieldToAnotherInstance, a file that holds another instance's pair (neither the one this
	// instance read or wrote last nor the one in use) is not overwritten: that pair is taken instead.
	bool saveTokensInUse(bool yieldToAnotherInstance = false);
	// Ends the current login session: answers to grants it started are ignored from now on.
	void endSession();
	// Forgets the login in memory and ends its session.
	void forgetLogin();
	// The service refused this refresh token: logged out, and the token file deleted only if it still
	// holds that token (another instance may have saved a newer pair over it).
	void logOutAfterRefusal(const QString &refusedToken);
	bool sessionEnded(quint64 grantSession) const;
	// Another OBS instance that shares the token file may have rotated the tokens: when the file holds a
	// refresh token that this instance neither holds nor wrote or read last, its tokens are taken into
	// use. True when they were.
	bool adoptTokensOfAnotherInstance();

	TransferRunner &transfers;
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
	// OBS's exit has begun: a grant started now would be aborted by the unload, perhaps after the service
	// had spent the refresh token on disk.
	bool exiting = false;
	// The tokens in use differ from those on disk: their last save failed.
	bool tokensUnsaved = false;
	// The generation of the tokens in use, and the last one handed out (see LoginSessionTicket).
	quint64 tokensGeneration = 0;
	quint64 lastGeneration = 0;
};
