/*
 * Runs a small HTTP/1.1 server on a thread of its own; public methods reach that thread through
 * blocking queued calls or read shared fields under the mutex. Incoming bytes gather in a
 * per-connection buffer, serveNext cuts one whole request out of it, and dispatch logs the
 * request, applies any override for its path and answers at once, after a timer, or when released.
 * While an answer is pending, the connection's answering flag keeps later requests in the buffer,
 * so answers go out in arrival order.
 */
#include "local-vellora-service.hpp"
#include "base/plugin-version.hpp"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Limit on bytes buffered while no blank line has ended the headers; beyond it the connection is
// aborted.
constexpr int maxHeaderBytes = 64 * 1024;

// Known codes get their standard phrase; any other code still gets a word, so the status line
// keeps its three parts.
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

} // namespace

QByteArray LocalVelloraService::jsonError(const char *error, const QString &description)
{
	QJsonObject object{{QStringLiteral("error"), QString::fromLatin1(error)}};
	// An empty description leaves the key out entirely rather than sending an empty string.
	if (!description.isEmpty())
		object.insert(QStringLiteral("error_description"), description);
	return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray LocalVelloraService::Request::header(const QByteArray &name) const
{
	// Names compare case-insensitively and the first matching line wins; a line with no colon, or
	// one starting with a colon, is skipped. A missing header gives an empty array, which toInt()
	// reads as 0.
	for (const QByteArray &line : headerLines) {
		const int colon = line.indexOf(':');
		if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
			return line.mid(colon + 1).trimmed();
	}
	return QByteArray();
}

LocalVelloraService::LocalVelloraService() : thread(new QThread)
{
	// By default the service offers the plugin's own version: no update.
	updateDocument = QJsonObject{{QStringLiteral("version"), QStringLiteral(VELLORA_PLUGIN_VERSION)}};
	thread->setObjectName(QStringLiteral("local-vellora-service"));
	thread->start();
	// From here on every slot and socket runs on the service thread, which is why public methods
	// go through invokeMethod with BlockingQueuedConnection.
	moveToThread(thread);
}

LocalVelloraService::~LocalVelloraService()
{
	// The listener is deleted on the thread that owns it, and the caller waits for that;
	// moveToThread(nullptr) detaches the object so destruction can finish after the thread stops.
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
	return listen(port, ServiceListener::Mode::Plain, QByteArray(), QByteArray());
}

bool LocalVelloraService::startTls(quint16 port, const QByteArray &certificateChainPem, const QByteArray &privateKeyPem)
{
	return listen(port, ServiceListener::Mode::Tls, certificateChainPem, privateKeyPem);
}

bool LocalVelloraService::startSilentTls(quint16 port)
{
	return listen(port, ServiceListener::Mode::SilentTls, QByteArray(), QByteArray());
}

bool LocalVelloraService::listen(quint16 port, ServiceListener::Mode mode, const QByteArray &certificateChainPem,
				 const QByteArray &privateKeyPem)
{
	bool listening = false;
	// The caller blocks until the lambda has run, so capturing the PEM arguments and the result
	// flag by reference stays valid.
	QMetaObject::invokeMethod(
		this,
		[this, port, mode, &certificateChainPem, &privateKeyPem, &listening]() {
			server = new ServiceListener;
			server->setMode(mode);
			// A TLS identity that does not parse returns before listening, leaving the result
			// false.
			if (mode == ServiceListener::Mode::Tls &&
			    !server->setTlsIdentity(certificateChainPem, privateKeyPem))
				return;
			connect(server, &QTcpServer::newConnection, this, &LocalVelloraService::onNewConnection);
			connect(server, &ServiceListener::connectionAccepted, this, [this]() {
				QMutexLocker lock(&mutex);
				++connectionsAccepted;
			});
			connect(server, &ServiceListener::handshakeCompleted, this, [this]() {
				QMutexLocker lock(&mutex);
				++handshakesCompleted;
			});
			// With port 0 the system picks a free port, and serverPort() reads back the one
			// actually bound.
			listening = server->listen(QHostAddress::LocalHost, port);
			QMutexLocker lock(&mutex);
			port_ = server->serverPort();
			// Both TLS modes report https, the silent one included.
			scheme =
				mode == ServiceListener::Mode::Plain ? QStringLiteral("http") : QStringLiteral("https");
		},
		Qt::BlockingQueuedConnection);
	return listening;
}

quint16 LocalVelloraService::port() const
{
	QMutexLocker lock(&mutex);
	return port_;
}

void LocalVelloraService::setPublicHostName(const QString &name)
{
	QMutexLocker lock(&mutex);
	publicHostName = name;
}

QString LocalVelloraService::baseUrl() const
{
	QMutexLocker lock(&mutex);
	return QStringLiteral("%1://%2:%3").arg(scheme, publicHostName).arg(port_);
}

QString LocalVelloraService::oauthBaseUrl() const
{
	return baseUrl() + QStringLiteral("/oauth");
}

int LocalVelloraService::connectionCount() const
{
	QMutexLocker lock(&mutex);
	return connectionsAccepted;
}

int LocalVelloraService::tlsHandshakeCount() const
{
	QMutexLocker lock(&mutex);
	return handshakesCompleted;
}

void LocalVelloraService::resetConnectionCounts()
{
	QMutexLocker lock(&mutex);
	connectionsAccepted = 0;
	handshakesCompleted = 0;
}

void LocalVelloraService::onNewConnection()
{
	// Drains every pending socket, since one newConnection signal can cover several.
	while (QTcpSocket *socket = server->nextPendingConnection()) {
		connections.insert(socket, Connection());
		connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
		connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
			connections.remove(socket);
			socket->deleteLater();
		});
	}
}

void LocalVelloraService::onReadyRead(QTcpSocket *socket)
{
	auto it = connections.find(socket);
	if (it == connections.end())
		return;
	// Bytes are buffered even while an answer is pending; serveNext decides whether a request can
	// be taken now.
	it->buffer.append(socket->readAll());
	serveNext(socket);
}

void LocalVelloraService::serveNext(QTcpSocket *socket)
{
	auto it = connections.find(socket);
	// While the previous answer is pending, later requests stay buffered; answered() calls back
	// here to resume.
	if (it == connections.end() || it->answering)
		return;
	QByteArray &buffer = it->buffer;
	const int headerEnd = buffer.indexOf("\r\n\r\n");
	if (headerEnd < 0) {
		if (buffer.size() > maxHeaderBytes) {
			connections.erase(it);
			socket->abort();
		}
		return;
	}

	Request request;
	const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
	request.requestLine = lines.value(0).trimmed();
	for (int i = 1; i < lines.size(); ++i)
		request.headerLines.append(lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i));
	// A missing Content-Length reads as 0. Example: with headers ending at offset 100 and
	// Content-Length 20, the request is complete once 124 bytes are buffered.
	const int contentLength = request.header("Content-Length").toInt();
	if (buffer.size() < headerEnd + 4 + contentLength)
		return;
	request.body = buffer.mid(headerEnd + 4, contentLength);
	// Only this request's bytes are removed, so a pipelined next request stays at the front of the
	// buffer.
	buffer.remove(0, headerEnd + 4 + contentLength);
	// Set before dispatch, so that a request already waiting in the buffer holds until this answer
	// is written.
	it->answering = true;

	const QList<QByteArray> parts = request.requestLine.split(' ');
	request.method = parts.value(0);
	request.target = parts.value(1);
	const int query = request.target.indexOf('?');
	request.path = query < 0 ? request.target : request.target.left(query);
	dispatch(socket, request);
}

void LocalVelloraService::answered(QTcpSocket *socket)
{
	auto it = connections.find(socket);
	if (it == connections.end())
		return;
	it->answering = false;
	// Resumes with requests already buffered, for which no further readyRead will come.
	serveNext(socket);
}

namespace {

// RFC 9112 §9.3 and §9.6: an HTTP/1.1 connection persists unless a side says "close"; an HTTP/1.0 one
// closes unless the client asked to keep it.
bool saysClose(const QByteArray &connectionHeader)
{
	// The header may list several options; for example, "keep-alive, Close" counts as close.
	for (const QByteArray &option : connectionHeader.split(','))
		if (option.trimmed().toLower() == "close")
			return true;
	return false;
}

bool closeAfterAnswer(const LocalVelloraService::Request &request, const QList<QByteArray> &answerHeaders)
{
	// A Connection: close among the answer's own headers wins over whatever the client asked.
	for (const QByteArray &line : answerHeaders) {
		const int colon = line.indexOf(':');
		if (colon > 0 && line.left(colon).trimmed().toLower() == "connection" && saysClose(line.mid(colon + 1)))
			return true;
	}
	const QByteArray asked = request.header("Connection");
	// HTTP/1.0 closes by default, and only an exact keep-alive keeps the connection open.
	if (request.requestLine.endsWith("HTTP/1.0"))
		return asked.trimmed().toLower() != "keep-alive";
	return saysClose(asked);
}

} // namespace

void LocalVelloraService::dispatch(QTcpSocket *socket, const Request &request)
{
	Override override;
	bool overridden = false;
	int slowBy = 0;
	{
		QMutexLocker lock(&mutex);
		// Every request is logged, including ones that are overridden or dropped.
		requests_.append(request);
		requests_.last().arrivedMs = QDateTime::currentMSecsSinceEpoch();
		if (request.method == "GET" && !request.path.startsWith("/oauth/"))
			slowBy = slowReadsMs;
		auto it = overrides.find(QString::fromUtf8(request.path));
		if (it != overrides.end()) {
			override = it.value();
			overridden = true;
			// times counts down once per matching request, and the override is removed at 0; with
			// -1 it never runs out. Example: onlyFor(2) covers two requests, and normal routing
			// resumes on the third.
			if (it->times > 0 && --it->times == 0)
				overrides.erase(it);
		}
	}

	Answer answer;
	// A pass-through override routes as usual and only changes timing or holding.
	if (overridden && !override.passThrough) {
		answer.status = override.status;
		answer.body = override.body;
		answer.headers = override.extraHeaders;
	} else {
		answer = route(request);
	}

	// The answer may go out later, when the socket can already be gone; the QPointer is then null
	// and respond does nothing.
	const QPointer<QTcpSocket> target(socket);
	const bool closeAfter = closeAfterAnswer(request, answer.headers);
	auto respond = [this, target, answer, override, closeAfter]() {
		if (!target)
			return;
		QTcpSocket *socket = target.data();
		// A dropped connection is forgotten unanswered, so its buffered requests are never served.
		if (override.dropConnection) {
			connections.remove(socket);
			socket->abort();
			return;
		}
		writeAnswer(socket, answer, override.cutAfterBytes, closeAfter);
		// A cut or closing connection is forgotten rather than resumed.
		if (closeAfter || override.cutAfterBytes >= 0)
			connections.remove(socket);
		else
			answered(socket);
	};
	// Held answers queue per path in arrival order; until they are released, the connection's
	// answering flag stays set.
	if (override.hold) {
		QMutexLocker lock(&mutex);
		heldAnswers[QString::fromUtf8(request.path)].append(respond);
	} else if (override.delayMs > 0 || slowBy > 0)
		QTimer::singleShot(override.delayMs > 0 ? override.delayMs : slowBy, socket, respond);
	else
		respond();
}

void LocalVelloraService::writeAnswer(QTcpSocket *socket, const Answer &answer, int cutAfterBytes, bool closeAfter)
{
	QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
	bool hasType = false;
	for (const QByteArray &line : answer.headers) {
		head += line + "\r\n";
		hasType = hasType || line.toLower().startsWith("content-type:");
	}
	if (!hasType)
		head += "Content-Type: application/json\r\n";
	// Content-Length always gives the full body size, so a cut answer announces more than it
	// delivers.
	head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
	bool hasConnectionLine = false;
	for (const QByteArray &line : answer.headers)
		hasConnectionLine = hasConnectionLine || line.toLower().startsWith("connection:");
	if (closeAfter && !hasConnectionLine)
		head += "Connection: close\r\n";
	head += "\r\n";
	const QByteArray bytes = head + answer.body;
	// The cut counts from the start of the status line, so a small value ends inside the headers;
	// the socket is then reset rather than closed gracefully.
	if (cutAfterBytes >= 0) {
		socket->write(bytes.left(cutAfterBytes));
		socket->flush();
		socket->abort();
		return;
	}
	socket->write(bytes);
	if (closeAfter)
		socket->disconnectFromHost();
}

LocalVelloraService::Answer LocalVelloraService::route(const Request &request)
{
	if (request.path == "/oauth/authorize" && request.method == "GET")
		return authorize(request);
	if (request.path == "/oauth/token" && request.method == "POST")
		return token(request);
	if (request.path == "/extensions/details/obs" && request.method == "GET") {
		// updateDocument can be replaced from another thread, so it is read under the lock.
		QMutexLocker lock(&mutex);
		return {200, QJsonDocument(updateDocument).toJson(QJsonDocument::Compact), {}};
	}
	// Paths are matched exactly, with the query already stripped; anything unmatched goes to the
	// API.
	return api(request);
}
