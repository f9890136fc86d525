// The REST API: the user, moderation, the two lists, the alert queue and the update document.
#include "local-vellora-service.hpp"

#include <QJsonDocument>
#include <QMutexLocker>

// Affects every later answer built by wrap: true puts each payload under a "data" key, false sends
// it bare.
void LocalVelloraService::setEnveloped(bool value)
{
	QMutexLocker lock(&mutex);
	enveloped = value;
}

void LocalVelloraService::setUserName(const QString &name)
{
	QMutexLocker lock(&mutex);
	userName = name;
}

void LocalVelloraService::setModerationEnabled(bool enabled)
{
	QMutexLocker lock(&mutex);
	moderation = enabled;
}

bool LocalVelloraService::moderationEnabled() const
{
	QMutexLocker lock(&mutex);
	return moderation;
}

void LocalVelloraService::addPendingMessage(const QJsonObject &message)
{
	QMutexLocker lock(&mutex);
	pending.append(message);
}

// Donations are kept newest first, so a new one goes to the front, while pending messages keep
// arrival order at the back.
void LocalVelloraService::addDonation(const QJsonObject &donation)
{
	QMutexLocker lock(&mutex);
	donationList.prepend(donation);
}

void LocalVelloraService::setPendingMessages(const QJsonArray &messages)
{
	QMutexLocker lock(&mutex);
	pending = messages;
}

void LocalVelloraService::setDonations(const QJsonArray &donations)
{
	QMutexLocker lock(&mutex);
	donationList = donations;
}

QJsonArray LocalVelloraService::pendingMessages() const
{
	QMutexLocker lock(&mutex);
	return pending;
}

QJsonArray LocalVelloraService::donations() const
{
	QMutexLocker lock(&mutex);
	return donationList;
}

int LocalVelloraService::skipCount() const
{
	QMutexLocker lock(&mutex);
	return skips;
}

void LocalVelloraService::setUpdateDocument(const QJsonObject &document)
{
	QMutexLocker lock(&mutex);
	updateDocument = document;
}

// The whole call runs under the mutex, and the token is checked before any routing, so even an
// unknown path answers 401 when the Authorization header is missing, unknown or expired.
LocalVelloraService::Answer LocalVelloraService::api(const Request &request)
{
	QMutexLocker lock(&mutex);
	if (!accessTokenLive(request.header("Authorization")))
		return {401, jsonError("invalid_token"), {"WWW-Authenticate: Bearer error=\"invalid_token\""}};

	const QByteArray &path = request.path;
	const QByteArray &method = request.method;
	// A body that is empty or not a JSON object reads as an empty object, so a PATCH without a
	// boolean "enabled" falls to the 400 below.
	const QJsonObject body = QJsonDocument::fromJson(request.body).object();
	if (path == "/v1/me" && method == "GET")
		return {200, wrap(QJsonObject{{QStringLiteral("name"), userName}}), {}};
	if (path == "/v1/moderation" && method == "GET")
		return {200, wrap(QJsonObject{{QStringLiteral("enabled"), moderation}}), {}};
	if (path == "/v1/moderation" && method == "PATCH") {
		if (!body.value(QLatin1String("enabled")).isBool())
			return {400, jsonError("invalid_request"), {}};
		moderation = body.value(QLatin1String("enabled")).toBool();
		return {200, wrap(QJsonObject{{QStringLiteral("enabled"), moderation}}), {}};
	}
	if (path == "/v1/moderation/moderate/pending-messages" && method == "GET")
		return {200, wrap(pending), {}};
	// The id is percent-decoded from the rest of the path, e.g. "/v1/moderation/moderate/a%20b"
	// gives the id "a b".
	if (path.startsWith("/v1/moderation/moderate/") && method == "PATCH") {
		const QString id = QUrl::fromPercentEncoding(path.mid(int(qstrlen("/v1/moderation/moderate/"))));
		const QString action = body.value(QLatin1String("action")).toString();
		if (action != QLatin1String("accept") && action != QLatin1String("reject"))
			return {400, jsonError("invalid_request"), {}};
		// Only the first message with a matching id is taken; accept moves it to the front of the
		// donations, reject just drops it, and either way the answer echoes the id.
		for (int i = 0; i < pending.size(); ++i) {
			if (pending.at(i).toObject().value(QLatin1String("id")).toString() != id)
				continue;
			const QJsonObject message = pending.at(i).toObject();
			pending.removeAt(i);
			if (action == QLatin1String("accept"))
				donationList.prepend(message);
			return {200, wrap(QJsonObject{{QStringLiteral("id"), id}}), {}};
		}
		return {404, jsonError("not_found"), {}};
	}
	if (path == "/v1/donations" && method == "GET")
		return {200, wrap(donationList), {}};
	// The skip only bumps the counter read by skipCount, and its "{}" body is sent as is, never
	// enveloped.
	if (path == "/v1/donations/queue/skip" && method == "POST") {
		skips += 1;
		return {200, QByteArrayLiteral("{}"), {}};
	}
	return {404, jsonError("not_found"), {}};
}

// Called with the mutex already held by api, which covers the read of enveloped. A payload that is
// not an array is sent as an object.
QByteArray LocalVelloraService::wrap(const QJsonValue &payload) const
{
	if (enveloped)
		return QJsonDocument(QJsonObject{{QStringLiteral("data"), payload}}).toJson(QJsonDocument::Compact);
	return payload.isArray() ? QJsonDocument(payload.toArray()).toJson(QJsonDocument::Compact)
				 : QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact);
}
