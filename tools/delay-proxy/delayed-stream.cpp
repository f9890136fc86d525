#include "delayed-stream.hpp"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>

DelayedStream::DelayedStream(QTcpSocket *source, QTcpSocket *sink, int delayMs, const QElapsedTimer &clock,
			     qint64 notBeforeMs, QObject *parent)
    : QObject(parent), source(source), sink(sink), delayMs(delayMs), clock(clock), notBeforeMs(notBeforeMs),
      timer(new QTimer(this))
{
	// A coarse timer would add up to 5 % of the delay to every chunk.
	timer->setTimerType(Qt::PreciseTimer);
	timer->setSingleShot(true);
	connect(timer, &QTimer::timeout, this, &DelayedStream::deliverDue);
	connect(source, &QTcpSocket::readyRead, this, &DelayedStream::readSource);
	// Bytes written while the sink still connects wait for it: Qt sends them only once it is connected.
	connect(sink, &QTcpSocket::connected, this, &DelayedStream::deliverDue);
	connect(sink, &QTcpSocket::bytesWritten, this, &DelayedStream::shutSinkWhenWritten);
}

void DelayedStream::readSource()
{
	if (!source->isOpen())
		return;
	const QByteArray bytes = source->readAll();
	if (bytes.isEmpty() || endQueued)
		return;
	// The delay is the same for every chunk, so due times only grow and the queue keeps the byte order.
	const qint64 due = std::max(clock.elapsed() + delayMs, notBeforeMs);
	queue.push_back({due, bytes, false});
	schedule();
}

void DelayedStream::sourceEnded()
{
	if (endQueued)
		return;
	// Bytes that arrived with the end are read first, so the end stays behind them.
	readSource();
	endQueued = true;
	const qint64 due = std::max(clock.elapsed() + delayMs, notBeforeMs);
	queue.push_back({due, QByteArray(), true});
	schedule();
}

void DelayedStream::sinkGone()
{
	queue.clear();
	timer->stop();
	endQueued = endReached = true;
	if (sinkShut)
		return;
	sinkShut = true;
	Q_EMIT done();
}

void DelayedStream::schedule()
{
	if (queue.empty() || timer->isActive())
		return;
	timer->start(static_cast<int>(std::max<qint64>(0, queue.front().dueMs - clock.elapsed())));
}

void DelayedStream::deliverDue()
{
	if (sink->state() != QAbstractSocket::ConnectedState)
		return;
	const qint64 now = clock.elapsed();
	while (!queue.empty() && queue.front().dueMs <= now) {
		Chunk chunk = std::move(queue.front());
		queue.pop_front();
		if (chunk.end) {
			endReached = true;
			break;
		}
		sink->write(chunk.bytes);
		passed += chunk.bytes.size();
	}
	if (endReached)
		shutSinkWhenWritten();
	else
		schedule();
}

void DelayedStream::shutSinkWhenWritten()
{
	if (!endReached || sinkShut || sink->bytesToWrite() > 0)
		return;
	sinkShut = true;
	// A half close, as the source did: the other direction may still carry an answer.
	::shutdown(static_cast<int>(sink->socketDescriptor()), SHUT_WR);
	Q_EMIT done();
}
