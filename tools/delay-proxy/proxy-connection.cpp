#include "proxy-connection.hpp"
#include "delayed-stream.hpp"

#include <QHostAddress>
#include <QTcpSocket>

#include <cstdio>

ProxyConnection::ProxyConnection(int number, QTcpSocket *client, quint16 targetPort, const Delays &delays,
				 const QElapsedTimer &clock, QObject *parent)
    : QObject(parent), number(number), clock(clock), acceptedMs(clock.elapsed()), client(client),
      target(new QTcpSocket(this))
{
	client->setParent(this);
	// Delay is the proxy's job: the sockets themselves send each write at once. A socket takes options
	// only once it is connected; this runs before the streams write to the target.
	client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
	connect(target, &QTcpSocket::connected, this,
		[this]() { target->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
	// SYN out and SYN-ACK back, then the first bytes' own way out: three one-way trips after the connect.
	const qint64 firstBytesMs = delays.handshake ? acceptedMs + 3LL * delays.oneWayMs : 0;
	toTarget = new DelayedStream(client, target, delays.oneWayMs, clock, firstBytesMs, this);
	toClient = new DelayedStream(target, client, delays.oneWayMs, clock, 0, this);
	connect(toTarget, &DelayedStream::done, this, &ProxyConnection::finishIfDone);
	connect(toClient, &DelayedStream::done, this, &ProxyConnection::finishIfDone);
	// Qt closes a socket whole when its peer ends sending, so a socket's end is both its directions' end.
	connect(client, &QTcpSocket::disconnected, this, [this]() {
		toTarget->sourceEnded();
		toClient->sinkGone();
	});
	connect(target, &QTcpSocket::disconnected, this, [this]() {
		toClient->sourceEnded();
		toTarget->sinkGone();
	});
	connect(target, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
		// A target that refused or never answered: the client sees its connection end.
		if (target->state() == QAbstractSocket::UnconnectedState) {
			toClient->sourceEnded();
			toTarget->sinkGone();
		}
	});
	std::printf("connection %d accepted at %.3f s\n", number, acceptedMs / 1000.0);
	std::fflush(stdout);
	target->connectToHost(QHostAddress::LocalHost, targetPort);
}

void ProxyConnection::finishIfDone()
{
	if (finished || !toTarget->finished() || !toClient->finished())
		return;
	finished = true;
	std::printf("connection %d closed after %lld ms: %lld bytes to the target, %lld bytes back\n", number,
		    clock.elapsed() - acceptedMs, toTarget->bytesPassed(), toClient->bytesPassed());
	std::fflush(stdout);
	client->close();
	target->close();
	Q_EMIT closed();
	deleteLater();
}
