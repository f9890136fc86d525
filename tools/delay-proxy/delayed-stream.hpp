#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <deque>

class QTcpSocket;
class QTimer;

// One direction of a proxied connection: what the source sends reaches the sink a fixed time later, in
// the order it was sent, and the source's end of data reaches the sink as a half close after its last byte.
class DelayedStream : public QObject {
	Q_OBJECT

public:
	// notBeforeMs: nothing reaches the sink before this moment of the clock (a connection's handshake).
	DelayedStream(QTcpSocket *source, QTcpSocket *sink, int delayMs, const QElapsedTimer &clock, qint64 notBeforeMs,
		      QObject *parent);

	qint64 bytesPassed() const { return passed; }
	bool finished() const { return sinkShut; }

	// The source ended (closed, reset or failed): its end follows its data.
	void sourceEnded();
	// The sink is gone: nothing more can reach it.
	void sinkGone();

Q_SIGNALS:
	// The sink got everything and the end of data.
	void done();

private:
	struct Chunk {
		qint64 dueMs;
		QByteArray bytes;
		bool end;
	};

	void readSource();
	void deliverDue();
	void schedule();
	void shutSinkWhenWritten();

	QTcpSocket *source;
	QTcpSocket *sink;
	const int delayMs;
	const QElapsedTimer &clock;
	const qint64 notBeforeMs;
	QTimer *timer;
	std::deque<Chunk> queue;
	qint64 passed = 0;
	bool endQueued = false;
	bool endReached = false;
	bool sinkShut = false;
};
