#include "local-vellora-service.hpp"
#include "plugin/plugin-version.hpp"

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

} // namespace

QByteArray LocalVelloraService::jsonError(const char *error, const QString &description)
{
	QJsonObject object{{QStringLiteral("error"), QString::fromLatin1(error)}};
	if (!description.isEmpty())
		object.insert(QStringLiteral("error_description"), description);
	return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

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
	// By default the service offers the plugin's own version: no update.
	updateDocument = QJsonObject{{QStringLiteral("version"), QStringLiteral(VELLORA_PLUGIN_VERSION)}};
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
	int slowBy = 0;
	{
		QMutexLocker lock(&mutex);
		requests_.append(request);
		requests_.last().arrivedMs = QDateTime::currentMSecsSinceEpoch();
		if (request.method == "GET" && !request.path.startsWith("/oauth/"))
			slowBy = slowReadsMs;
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
	} else if (override.delayMs > 0 || slowBy > 0)
		QTimer::singleShot(override.delayMs > 0 ? override.delayMs : slowBy, socket, respond);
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
