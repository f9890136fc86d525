#include "local-vellora-service.hpp"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

constexpr int maxHeaderBytes = 64 * 1024;

QByteArray reasonPhrase(int status)
{
	switch (status) {
	case 200:
		return "OK";
	case 302:
		return "Found";
	case 400:
		return "Bad Request";
	case 401:
		return "Unauthorized";
	case 404:
		return "Not Found";
	case 500:
		return "Internal Server Error";
	case 503:
		return "Service Unavailable";
	default:
		return "Status";
	}
}

QByteArray jsonError(const char *error, const QString &description = QString())
{
	QJsonObject object{{QStringLiteral("error"), QString::fromLatin1(error)}};
	if (!description.isEmpty())
		object.insert(QStringLiteral("error_description"), description);
	return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString s256(const QString &verifier)
{
	const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
	return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// An application/x-www-form-urlencoded body or query read as standard servers read it (the WHATWG URL
// standard's parser): pairs split at "&", name and value at the first "=", "+" is a blank, each %hh a byte.
using Form = QHash<QString, QString>;

QString formDecodeComponent(QByteArray bytes)
{
	bytes.replace('+', ' ');
	return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

Form parseForm(const QByteArray &text)
{
	Form form;
	for (const QByteArray &pair : text.split('&')) {
		if (pair.isEmpty())
			continue;
		const int equals = pair.indexOf('=');
		const QString name = formDecodeComponent(equals < 0 ? pair : pair.left(equals));
		if (!form.contains(name))
			form.insert(name, equals < 0 ? QString() : formDecodeComponent(pair.mid(equals + 1)));
	}
	return form;
}

QString formValue(const Form &form, const char *key)
{
	return form.value(QLatin1String(key));
}

// The WHATWG application/x-www-form-urlencoded serializer: "*-._" and alphanumerics stay, a blank becomes
// "+", every other byte %hh.
QByteArray formEncodeComponent(const QString &text)
{
	QByteArray encoded = text.toUtf8().toPercentEncoding(QByteArrayLiteral("*"), QByteArrayLiteral("~"));
	return encoded.replace("%20", "+");
}

} // namespace

QByteArray LocalVelloraService::Request::header(const QByteArray &name) const
{
	for (const QByteArray &line : headerLines) {
		const int colon = line.indexOf(':');
		if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
			return line.mid(colon + 1).trimmed();
	}
	return QByteArray();
}

LocalVelloraService::LocalVelloraService() : thread(new QThread)
{
	updateDocument = QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0.0")}};
	thread->setObjectName(QStringLiteral("local-vellora-service"));
	thread->start();
	moveToThread(thread);
}

LocalVelloraService::~LocalVelloraService()
{
	QMetaObject::invokeMethod(
		this,
		[this]() {
			delete server;
			server = nullptr;
			moveToThread(nullptr);
		},
		Qt::BlockingQueuedConnection);
	thread->quit();
	thread->wait();
	delete thread;
}

bool LocalVelloraService::start(quint16 port)
{
	bool listening = false;
	QMetaObject::invokeMethod(
		this,
		[this, port, &listening]() {
			server = new QTcpServer;
			connect(server, &QTcpServer::newConnection, this, &LocalVelloraService::onNewConnection);
			listening = server->listen(QHostAddress::LocalHost, port);
			QMutexLocker lock(&mutex);
			port_ = server->serverPort();
		},
		Qt::BlockingQueuedConnection);
	return listening;
}

quint16 LocalVelloraService::port() const
{
	QMutexLocker lock(&mutex);
	return port_;
}

QString LocalVelloraService::baseUrl() const
{
	return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString LocalVelloraService::oauthBaseUrl() const
{
	return baseUrl() + QStringLiteral("/oauth");
}

QString LocalVelloraService::clientId()
{
	return QStringLiteral("5d3c9a10-7e42-4b8f-9c21-0a6e4f2b7d93");
}

QString LocalVelloraService::scope()
{
	return QStringLiteral(
		"user:read user:stream_status moderation:manage donates:queue:manage moderation:moderate donates:list");
}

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

int LocalVelloraService::heldCount(const QString &path) const
{
	QMutexLocker lock(&mutex);
	return heldAnswers.value(path).size();
}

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

QList<LocalVelloraService::Request> LocalVelloraService::requests() const
{
	QMutexLocker lock(&mutex);
	return requests_;
}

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

void LocalVelloraService::expireAccessTokens()
{
	QMutexLocker lock(&mutex);
	for (auto it = accessTokens.begin(); it != accessTokens.end(); ++it)
		it.value() = 1;
}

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

void LocalVelloraService::onNewConnection()
{
	while (QTcpSocket *socket = server->nextPendingConnection()) {
		connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
		connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
			buffers.remove(socket);
			socket->deleteLater();
		});
	}
}

void LocalVelloraService::onReadyRead(QTcpSocket *socket)
{
	QByteArray &buffer = buffers[socket];
	buffer.append(socket->readAll());
	const int headerEnd = buffer.indexOf("\r\n\r\n");
	if (headerEnd < 0) {
		if (buffer.size() > maxHeaderBytes) {
			buffers.remove(socket);
			socket->abort();
		}
		return;
	}

	Request request;
	const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
	request.requestLine = lines.value(0).trimmed();
	for (int i = 1; i < lines.size(); ++i)
		request.headerLines.append(lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i));
	const int contentLength = request.header("Content-Length").toInt();
	if (buffer.size() < headerEnd + 4 + contentLength)
		return;
	request.body = buffer.mid(headerEnd + 4, contentLength);
	buffers.remove(socket);

	const QList<QByteArray> parts = request.requestLine.split(' ');
	request.method = parts.value(0);
	request.target = parts.value(1);
	const int query = request.target.indexOf('?');
	request.path = query < 0 ? request.target : request.target.left(query);
	dispatch(socket, request);
}

void LocalVelloraService::dispatch(QTcpSocket *socket, const Request &request)
{
	Override override;
	bool overridden = false;
	{
		QMutexLocker lock(&mutex);
		requests_.append(request);
		auto it = overrides.find(QString::fromUtf8(request.path));
		if (it != overrides.end()) {
			override = it.value();
			overridden = true;
			if (it->times > 0 && --it->times == 0)
				overrides.erase(it);
		}
	}

	Answer answer;
	if (overridden && !override.passThrough) {
		answer.status = override.status;
		answer.body = override.body;
		answer.headers = override.extraHeaders;
	} else {
		answer = route(request);
	}

	const QPointer<QTcpSocket> target(socket);
	auto respond = [target, answer, override]() {
		if (!target)
			return;
		QTcpSocket *socket = target.data();
		if (override.dropConnection) {
			socket->abort();
			return;
		}
		writeAnswer(socket, answer, override.cutAfterBytes);
	};
	if (override.hold) {
		QMutexLocker lock(&mutex);
		heldAnswers[QString::fromUtf8(request.path)].append(respond);
	} else if (override.delayMs > 0)
		QTimer::singleShot(override.delayMs, socket, respond);
	else
		respond();
}

void LocalVelloraService::writeAnswer(QTcpSocket *socket, const Answer &answer, int cutAfterBytes)
{
	QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
	bool hasType = false;
	for (const QByteArray &line : answer.headers) {
		head += line + "\r\n";
		hasType = hasType || line.toLower().startsWith("content-type:");
	}
	if (!hasType)
		head += "Content-Type: application/json\r\n";
	head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
	const QByteArray bytes = head + answer.body;
	if (cutAfterBytes >= 0) {
		socket->write(bytes.left(cutAfterBytes));
		socket->flush();
		socket->abort();
		return;
	}
	socket->write(bytes);
	socket->disconnectFromHost();
}

LocalVelloraService::Answer LocalVelloraService::route(const Request &request)
{
	if (request.path == "/oauth/authorize" && request.method == "GET")
		return authorize(request);
	if (request.path == "/oauth/token" && request.method == "POST")
		return token(request);
	if (request.path == "/extensions/details/obs" && request.method == "GET") {
		QMutexLocker lock(&mutex);
		return {200, QJsonDocument(updateDocument).toJson(QJsonDocument::Compact), {}};
	}
	return api(request);
}

// RFC 6749 §4.1.1 and RFC 7636 §4.3: every parameter is checked before a code is issued.
LocalVelloraService::Answer LocalVelloraService::authorize(const Request &request)
{
	const int question = request.target.indexOf('?');
	const Form query = parseForm(question < 0 ? QByteArray() : request.target.mid(question + 1));
	const QString redirectUri = formValue(query, "redirect_uri");
	static const QRegularExpression loopback(QStringLiteral("^http://127\\.0\\.0\\.1:3808[0-4]/callback$"));
	if (!loopback.match(redirectUri).hasMatch())
		return {400, jsonError("invalid_request", QStringLiteral("redirect_uri")), {}};
	if (formValue(query, "client_id") != clientId())
		return {400, jsonError("unauthorized_client"), {}};

	const QString state = formValue(query, "state");
	QString problem;
	if (formValue(query, "response_type") != QLatin1String("code"))
		problem = QStringLiteral("unsupported_response_type");
	else if (formValue(query, "scope") != scope())
		problem = QStringLiteral("invalid_scope");
	else if (state.isEmpty() || formValue(query, "code_challenge").size() != 43 ||
		 formValue(query, "code_challenge_method") != QLatin1String("S256"))
		problem = QStringLiteral("invalid_request");

	// RFC 6749 §4.1.2: the parameters go onto the redirect URI in the form format (appendix B).
	QByteArray back;
	QMutexLocker lock(&mutex);
	if (!problem.isEmpty()) {
		back = "error=" + formEncodeComponent(problem);
	} else if (denyAuthorization) {
		back = "error=access_denied";
	} else {
		const QString code = newSecret("code");
		codes.insert(code, {formValue(query, "code_challenge"), redirectUri, false});
		back = "code=" + formEncodeComponent(code);
	}
	back += "&state=" + formEncodeComponent(state);
	return {302, QByteArray(), {"Location: " + redirectUri.toUtf8() + '?' + back}};
}

// RFC 6749 §4.1.3 and §6, RFC 7636 §4.6. Refresh tokens rotate: each one works once.
LocalVelloraService::Answer LocalVelloraService::token(const Request &request)
{
	const Form form = parseForm(request.body);
	if (!request.header("Content-Type").startsWith("application/x-www-form-urlencoded"))
		return {400, jsonError("invalid_request", QStringLiteral("content type")), {}};
	if (formValue(form, "client_id") != clientId())
		return {401, jsonError("invalid_client"), {}};

	QMutexLocker lock(&mutex);
	const QString grantType = formValue(form, "grant_type");
	grants[grantType] += 1;
	if (grantType == QLatin1String("authorization_code")) {
		auto it = codes.find(formValue(form, "code"));
		if (it == codes.end() || it->used)
			return {400, jsonError("invalid_grant", QStringLiteral("code")), {}};
		it->used = true;
		if (it->redirectUri != formValue(form, "redirect_uri"))
			return {400, jsonError("invalid_grant", QStringLiteral("redirect_uri")), {}};
		if (s256(formValue(form, "code_verifier")) != it->challenge)
			return {400, jsonError("invalid_grant", QStringLiteral("code_verifier")), {}};
	} else if (grantType == QLatin1String("refresh_token")) {
		if (!liveRefreshTokens.remove(formValue(form, "refresh_token"))) {
			refusedRefreshes += 1;
			return {400, jsonError("invalid_grant", QStringLiteral("refresh_token")), {}};
		}
	} else {
		return {400, jsonError("unsupported_grant_type"), {}};
	}

	const QString refresh = newSecret("rt");
	liveRefreshTokens.insert(refresh);
	const QJsonObject answer{{QStringLiteral("access_token"), issueAccessToken()},
				 {QStringLiteral("token_type"), QStringLiteral("Bearer")},
				 {QStringLiteral("expires_in"), expiresInSeconds},
				 {QStringLiteral("refresh_token"), refresh}};
	return {200, QJsonDocument(answer).toJson(QJsonDocument::Compact), {"Cache-Control: no-store"}};
}

LocalVelloraService::Answer LocalVelloraService::api(const Request &request)
{
	QMutexLocker lock(&mutex);
	if (!accessTokenLive(request.header("Authorization")))
		return {401, jsonError("invalid_token"), {"WWW-Authenticate: Bearer error=\"invalid_token\""}};

	const QByteArray &path = request.path;
	const QByteArray &method = request.method;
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
	if (path.startsWith("/v1/moderation/moderate/") && method == "PATCH") {
		const QString id = QUrl::fromPercentEncoding(path.mid(int(qstrlen("/v1/moderation/moderate/"))));
		const QString action = body.value(QLatin1String("action")).toString();
		if (action != QLatin1String("accept") && action != QLatin1String("reject"))
			return {400, jsonError("invalid_request"), {}};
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
	if (path == "/v1/donations/queue/skip" && method == "POST") {
		skips += 1;
		return {200, QByteArrayLiteral("{}"), {}};
	}
	return {404, jsonError("not_found"), {}};
}

QByteArray LocalVelloraService::wrap(const QJsonValue &payload) const
{
	if (enveloped)
		return QJsonDocument(QJsonObject{{QStringLiteral("data"), payload}}).toJson(QJsonDocument::Compact);
	return payload.isArray() ? QJsonDocument(payload.toArray()).toJson(QJsonDocument::Compact)
				 : QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact);
}

QString LocalVelloraService::newSecret(const char *prefix)
{
	const QByteArray random =
		QCryptographicHash::hash(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) +
						 QByteArray::number(++counter) + QByteArray::number(quintptr(this)),
					 QCryptographicHash::Sha256);
	QString secret;
	switch (secretStyle) {
	case SecretStyle::Hex:
		secret = QStringLiteral("%1_%2").arg(QLatin1String(prefix),
						     QString::fromLatin1(random.toHex().left(32)));
		break;
	case SecretStyle::Base64:
		// 25 bytes always end in "=" padding; the fixed "+/" puts both of base64's own symbols in.
		secret = QStringLiteral("%1+/%2").arg(QLatin1String(prefix),
						      QString::fromLatin1(random.left(25).toBase64()));
		break;
	case SecretStyle::Reserved:
		// What a form reads specially: blanks, "+", "%hh" (decoded twice it changes), "&", "=", a lone "%".
		secret = QLatin1String(prefix) + QStringLiteral(" a+b%41c&d=e/f%") +
			 QString::fromLatin1(random.toHex().left(16));
		break;
	case SecretStyle::NonAscii:
		secret = QLatin1String(prefix) + QStringLiteral("_\u017C\u00F3\u0142w+") +
			 QString::fromLatin1(random.toHex().left(16));
		break;
	}
	secrets.append(secret);
	return secret;
}

QString LocalVelloraService::issueAccessToken()
{
	const QString token = newSecret("at");
	accessTokens.insert(
		token, accessTokenLifetimeMs > 0 ? QDateTime::currentMSecsSinceEpoch() + accessTokenLifetimeMs : 0);
	return token;
}

bool LocalVelloraService::accessTokenLive(const QByteArray &authorization) const
{
	if (!authorization.startsWith("Bearer "))
		return false;
	auto it = accessTokens.constFind(QString::fromUtf8(authorization.mid(7)));
	if (it == accessTokens.constEnd())
		return false;
	return it.value() == 0 || QDateTime::currentMSecsSinceEpoch() < it.value();
}
