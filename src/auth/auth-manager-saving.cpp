#include "auth/auth-manager.hpp"
#include "auth/token-response.hpp"
#include "auth/token-store.hpp"
#include "net/transfer-runner.hpp"
#include "base/plugin-log.hpp"

#include <QMutexLocker>

#include <functional>

// The login's token saving: a grant's answer saved by its worker, the tokens put in use on the window
// thread, and the saves that OBS's exit and a failed save call for.

namespace {

// Saves a pair of the session's generation. The temporary file is written and synced outside the session's
// lock, so that ending a session never waits for the disk; under the lock come only the checks (the
// session is current, no later pair was written, mayReplace agrees) and the rename. Skipped when a check
// says no.
SaveOutcome saveForSession(LoginSessionTicket &ticket, quint64 generation, const QString &path,
			   const QString &accessToken, const QString &refreshToken, const QDateTime &expiresAt,
			   const std::function<bool()> &mayReplace = nullptr)
{
	const auto allowed = [&ticket, generation, &mayReplace]() {
		return ticket.current && generation >= ticket.writtenGeneration && (!mayReplace || mayReplace());
	};
	{
		QMutexLocker lock(&ticket.mutex);
		if (!allowed())
			return SaveOutcome::Skipped;
	}
	TokenStore::Draft draft;
	if (!draft.write(path, accessToken, refreshToken, expiresAt))
		return SaveOutcome::Failed;
	{
		QMutexLocker lock(&ticket.mutex);
		if (!allowed())
			return SaveOutcome::Skipped; // the draft goes with it
		if (!draft.putInPlace())
			return SaveOutcome::Failed;
		ticket.writtenGeneration = generation;
	}
	TokenStore::syncFolder(path);
	plugin_log(LOG_INFO, "Vellora: Tokens saved");
	return SaveOutcome::Saved;
}

} // namespace

// Keeps a grant's answer on disk from its worker, the moment it arrives: the grant finishes even when OBS
// exits meanwhile, and the dock may be gone before the answer is handled. keptRefreshToken stands in for
// an answer without one (RFC 6749 §6); a pair without a refresh token is no login and is not saved.
TransferRunner::ReadOnWorker<SaveOutcome>
AuthManager::saveAnswerOnWorker(const std::shared_ptr<LoginSessionTicket> &ticket, const QString &path,
				quint64 generation, const QString &keptRefreshToken)
{
	return [ticket, path, generation, keptRefreshToken](HttpResponse &response) {
		if (!isSuccess(response) || path.isEmpty())
			return SaveOutcome::Skipped;
		const TokenResponse answer = readTokenResponse(response.body);
		const QString refreshToken = answer.refreshToken.isEmpty() ? keptRefreshToken : answer.refreshToken;
		if (!answer.isObject || answer.accessToken.isEmpty() || refreshToken.isEmpty())
			return SaveOutcome::Skipped;
		return saveForSession(*ticket, generation, path, answer.accessToken, refreshToken,
				      QDateTime::currentDateTime().addSecs(answer.expiresIn));
	};
}

bool AuthManager::takeGrantedTokens(const QString &accessToken, const QString &refreshToken, int expiresIn,
				    quint64 generation, SaveOutcome savedOnWorker)
{
	if (savedOnWorker == SaveOutcome::Skipped)
		return storeTokens(accessToken, refreshToken, expiresIn, generation);
	useTokens(accessToken, refreshToken, expiresIn, generation);
	const bool saved = savedOnWorker == SaveOutcome::Saved;
	tokensUnsaved = !saved;
	if (saved)
		refreshTokenOfTheFile = refreshToken;
	return saved;
}

void AuthManager::saveUnsavedTokens()
{
	exiting = true;
	// A service that rotates refresh tokens has spent the one on disk: the file must get the new one.
	if (!tokensUnsaved || !isAuthenticated())
		return;
	// A refresh on its way may never be answered (it is aborted when OBS exits before the service
	// answers), so the tokens in use are written all the same; if its answer comes, it is newer and its
	// worker writes it over them, and if it was written already, this save writes nothing.
	// This save stays on the window thread: OBS's exit runs no event loop after it, and the unload that
	// follows must find it landed.
	tokensUnsaved = !saveTokensInUse(true);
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

bool AuthManager::saveTokensInUse(bool yieldToAnotherInstance)
{
	const QString path = tokenStore->tokenFilePath();
	const QString inUse = refreshToken_;
	const QString ofTheFile = refreshTokenOfTheFile;
	bool anotherInstancesPair = false;
	// Read under the session's lock, just before the rename: another instance's newer pair is never
	// overwritten with one the service may have spent already.
	const auto mayReplace = [&]() {
		TokenFileContent onDisk;
		anotherInstancesPair = yieldToAnotherInstance && TokenStore::readFile(path, &onDisk) &&
				       !onDisk.accessToken.isEmpty() && !onDisk.refreshToken.isEmpty() &&
				       onDisk.refreshToken != inUse && onDisk.refreshToken != ofTheFile;
		return !anotherInstancesPair;
	};
	switch (saveForSession(*sessionTicket, tokensGeneration, path, accessToken_, refreshToken_, expiresAt,
			       mayReplace)) {
	case SaveOutcome::Saved:
		refreshTokenOfTheFile = refreshToken_;
		return true;
	case SaveOutcome::Failed:
		return false;
	case SaveOutcome::Skipped:
		break;
	}
	if (anotherInstancesPair)
		return adoptTokensOfAnotherInstance();
	plugin_log(LOG_DEBUG, "Vellora: Older tokens not saved over newer ones");
	return true;
}
