// The test controls: replaced and held answers, the request log, and how secrets are issued.
#include "local-vellora-service.hpp"

#include <QDateTime>
#include <QMutexLocker>

// One override per path; setting the same path again replaces the earlier one.
void LocalVelloraService::setOverride(const QString &path, const Override &override)
{
	QMutexLocker lock(&mutex);
	overrides.insert(path, override);
}

void LocalVelloraService::clearOverrides()
{
	QMutexLocker lock(&mutex);
	overrides.clear();
}

// A path with nothing held gives 0.
int LocalVelloraService::heldCount(const QString &path) const
{
	QMutexLocker lock(&mutex);
	return heldAnswers.value(path).size();
}

// The held answers are taken out under the lock and run only after it is released, through
// invokeMethod on this object, so none of them runs while the mutex is held.
void LocalVelloraService::release(const QString &path)
{
	QMetaObject::invokeMethod(this, [this, path]() {
		QList<std::function<void()>> answers;
		{
			QMutexLocker lock(&mutex);
			answers = heldAnswers.take(path);
		}
		for (const auto &answer : answers)
			answer();
	});
}

// Answers leave first in, first out; when nothing is held for the path the call does nothing.
void LocalVelloraService::releaseOldest(const QString &path)
{
	QMetaObject::invokeMethod(this, [this, path]() {
		std::function<void()> answer;
		{
			QMutexLocker lock(&mutex);
			auto it = heldAnswers.find(path);
			if (it == heldAnswers.end() || it->isEmpty())
				return;
			answer = it->takeFirst();
		}
		answer();
	});
}

QList<LocalVelloraService::Request> LocalVelloraService::requests() const
{
	QMutexLocker lock(&mutex);
	return requests_;
}

// Filters a copy taken through requests(), so the lock is not held while matching, and the path
// must match byte for byte.
QList<LocalVelloraService::Request> LocalVelloraService::requestsTo(const QString &path) const
{
	QList<Request> matching;
	const QList<Request> all = requests();
	for (const Request &request : all) {
		if (request.path == path.toUtf8())
			matching.append(request);
	}
	return matching;
}

void LocalVelloraService::clearRequests()
{
	QMutexLocker lock(&mutex);
	requests_.clear();
}

void LocalVelloraService::setSlowReads(int delayMs)
{
	QMutexLocker lock(&mutex);
	slowReadsMs = delayMs;
}

void LocalVelloraService::setDenyAuthorization(bool deny)
{
	QMutexLocker lock(&mutex);
	denyAuthorization = deny;
}

void LocalVelloraService::setAccessTokenLifetimeMs(int lifetimeMs)
{
	QMutexLocker lock(&mutex);
	accessTokenLifetimeMs = lifetimeMs;
}

void LocalVelloraService::setSecretStyle(SecretStyle style)
{
	QMutexLocker lock(&mutex);
	secretStyle = style;
}

void LocalVelloraService::setExpiresInSeconds(int seconds)
{
	QMutexLocker lock(&mutex);
	expiresInSeconds = seconds;
}

// Setting each expiry to 1 ms after the epoch puts it in the past, and accessTokenLive treats only
// 0 as never expiring, so every token issued so far is refused while new ones still work.
void LocalVelloraService::expireAccessTokens()
{
	QMutexLocker lock(&mutex);
	for (auto it = accessTokens.begin(); it != accessTokens.end(); ++it)
		it.value() = 1;
}

// Unlike the token endpoint this counts no grant; the refresh token joins the live set so it can
// be redeemed once.
QPair<QString, QString> LocalVelloraService::issueTokens()
{
	QMutexLocker lock(&mutex);
	const QString access = issueAccessToken();
	const QString refresh = newSecret("rt");
	liveRefreshTokens.insert(refresh);
	return {access, refresh};
}

QStringList LocalVelloraService::issuedSecrets() const
{
	QMutexLocker lock(&mutex);
	return secrets;
}

int LocalVelloraService::tokenGrantCount(const QString &grantType) const
{
	QMutexLocker lock(&mutex);
	return grants.value(grantType);
}

int LocalVelloraService::refusedRefreshCount() const
{
	QMutexLocker lock(&mutex);
	return refusedRefreshes;
}
