#include "auth/oauth-server.hpp"
#include "auth/oauth-request.hpp"
#include "base/plugin-log.hpp"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {
constexpr quint16 firstPort = 38080;
constexpr quint16 lastPort = 38084;
// A browser's request line is far shorter; anything longer is not a redirect.
constexpr int maxRequestLine = 8192;
// A connection that never completes its request line is dropped after this long.
constexpr int idleTimeoutMs = 10000;
} // namespace

OAuthServer::OAuthServer(QObject *parent) : QObject(parent), server(new QTcpServer(this))
{
	connect(server, &QTcpServer::newConnection, this, &OAuthServer::onNewConnection);
}

OAuthServer::~OAuthServer()
{
	stop();
}

void OAuthServer::start()
{
	if (server->isListening())
		return;
	for (quint16 candidate = firstPort; candidate <= lastPort; ++candidate) {
		if (server->listen(QHostAddress::LocalHost, candidate)) {
			port_ = candidate;
			plugin_log(LOG_INFO, "Vellora: OAuth server listening on port %d", static_cast<int>(port_));
			return;
		}
	}
	plugin_log(LOG_WARNING, "Vellora: Failed to start OAuth server: %s",
		   server->errorString().toUtf8().constData());
}

void OAuthServer::stop()
{
	if (!server->isListening())
		return;
	server->close();
	plugin_log(LOG_INFO, "Vellora: OAuth server stopped");
}

QString OAuthServer::redirectUri() const
{
	return QStringLiteral("http://127.0.0.1:%1/callback").arg(port_);
}

void OAuthServer::onNewConnection()
{
	while (QTcpSocket *socket = server->nextPendingConnection()) {
		// Browsers may split a request over several reads: collect up to the end of the request line.
		auto received = std::make_shared<QByteArray>();
		socket->setReadBufferSize(maxRequestLine + 1);
		connect(socket, &QTcpSocket::readyRead, this, [this, socket, received]() {
			if (socket->state() != QAbstractSocket::ConnectedState)
				return;
			received->append(socket->readAll());
			if (received->contains('\n')) {
				handleRequest(socket, *received);
			} else if (received->size() > maxRequestLine) {
				socket->close();
				socket->deleteLater();
			}
		});
		connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
		QTimer::singleShot(idleTimeoutMs, socket, [socket]() {
			socket->close();
			socket->deleteLater();
		});
	}
}

void OAuthServer::handleRequest(QTcpSocket *socket, const QByteArray &request)
{
	const OAuthCallback callback = readOAuthCallback(request);
	if (!callback.isGet) {
		socket->close();
		socket->deleteLater();
		return;
	}

	const bool stateRefused = !callback.state.isEmpty() && callback.state != expectedState &&
				  (spentState.isEmpty() || callback.state != spentState);
	socket->write(oauthResponse(callback, stateRefused));
	socket->flush();
	socket->waitForBytesWritten(3000);
	socket->close();
	socket->deleteLater();

	// Handed on only now, with the browser's page written and the socket closed.
	if (!callback.code.isEmpty() && !callback.state.isEmpty())
		Q_EMIT codeReceived(callback.code, callback.state);
}
