#pragma once

#include "proxy-connection.hpp"

#include <QElapsedTimer>
#include <QObject>

class QTcpServer;

// Listens on 127.0.0.1 and joins every client to its own connection to the target, through delayed
// streams: a far service on this machine. It counts what it accepted.
class DelayProxy : public QObject {
	Q_OBJECT

public:
	DelayProxy(quint16 targetPort, const ProxyConnection::Delays &delays, QObject *parent = nullptr);

	// Port 0 picks a free one.
	bool listen(quint16 port);
	quint16 port() const;
	int accepted() const { return acceptedCount; }
	int open() const { return openCount; }
	qint64 runningMs() const { return clock.elapsed(); }

private:
	void onNewConnection();

	QTcpServer *server;
	const quint16 targetPort;
	const ProxyConnection::Delays delays;
	QElapsedTimer clock;
	int acceptedCount = 0;
	int openCount = 0;
};
