#pragma once

#include <QElapsedTimer>
#include <QObject>

class DelayedStream;
class QTcpSocket;

// One client's connection and its own connection to the target, joined by a delayed stream each way.
// Prints a line when it is accepted and one when both directions have ended, then deletes itself.
class ProxyConnection : public QObject {
	Q_OBJECT

public:
	struct Delays {
		int oneWayMs = 0;
		// Holds the client's first bytes as long as a TCP handshake over the delayed path would have
		// taken, so a new connection costs its round trip as it does on a real network.
		bool handshake = false;
	};

	ProxyConnection(int number, QTcpSocket *client, quint16 targetPort, const Delays &delays,
			const QElapsedTimer &clock, QObject *parent);

Q_SIGNALS:
	void closed();

private:
	void finishIfDone();

	const int number;
	const QElapsedTimer &clock;
	const qint64 acceptedMs;
	QTcpSocket *client;
	QTcpSocket *target;
	DelayedStream *toTarget = nullptr;
	DelayedStream *toClient = nullptr;
	bool finished = false;
};
