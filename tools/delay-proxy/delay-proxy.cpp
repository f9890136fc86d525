#include "delay-proxy.hpp"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

DelayProxy::DelayProxy(quint16 targetPort, const ProxyConnection::Delays &delays, QObject *parent)
    : QObject(parent), server(new QTcpServer(this)), targetPort(targetPort), delays(delays)
{
	clock.start();
	connect(server, &QTcpServer::newConnection, this, &DelayProxy::onNewConnection);
}

bool DelayProxy::listen(quint16 port)
{
	return server->listen(QHostAddress::LocalHost, port);
}

quint16 DelayProxy::port() const
{
	return server->serverPort();
}

void DelayProxy::onNewConnection()
{
	// Takes every pending client, since one signal may stand for several.
	while (QTcpSocket *client = server->nextPendingConnection()) {
		++acceptedCount;
		++openCount;
		auto *connection = new ProxyConnection(acceptedCount, client, targetPort, delays, clock, this);
		connect(connection, &ProxyConnection::closed, this, [this]() { --openCount; });
	}
}
