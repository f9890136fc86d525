#include "net/transfer-runner.hpp"
#include "net/http-transport.hpp"
#include "net/kept-handle.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Set at unload: every transfer stops at libcurl's next progress call, and new ones fail at once. Transfers
// that finish at exit go on until abortFinishing is set too. Both are cleared when transfers are allowed.
std::atomic<bool> abortAll{false};
std::atomic<bool> abortFinishing{false};

bool mustStop(TransferRunner::AtExit atExit)
{
	return abortAll.load() && (atExit == TransferRunner::AtExit::Abort || abortFinishing.load());
}

// Transfers started whose worker has not finished yet; the unload waits on it. A worker that outlived the
// unload's bound ends later, perhaps while the process runs its static destructors: the mutex and the
// condition are made once and never destroyed.
struct Running {
	QMutex mutex;
	QWaitCondition ended;
	int count = 0;
};

Running &running()
{
	static auto *state = new Running;
	return *state;
}

void transferStarted()
{
	QMutexLocker lock(&running().mutex);
	++running().count;
}

void transferEnded()
{
	QMutexLocker lock(&running().mutex);
	if (--running().count == 0)
		running().ended.wakeAll();
}

// Waits until no transfer is running, or until the clock reaches untilMs.
void waitForTransfers(const QElapsedTimer &clock, qint64 untilMs)
{
	QMutexLocker lock(&running().mutex);
	while (running().count > 0) {
		const qint64 leftMs = untilMs - clock.elapsed();
		if (leftMs <= 0)
			return;
		running().ended.wait(&running().mutex, static_cast<unsigned long>(leftMs));
	}
}

// Outcomes are posted to this relay, which lives on the user-interface thread for as long as the module
// is loaded; a worker never touches the receiver itself. Deleting the relay at unload discards the
// outcomes still queued, so no handler of this module runs after it.
QMutex relayMutex;
std::unique_ptr<QObject> relay;

// A reader may write a file (a refresh answer's save): once the unload's bound has passed no reader starts,
// and the unload waits for those under way, so that no worker is inside one when the module is gone.
QMutex readerMutex;
QWaitCondition readersFinished;
int readersRunning = 0;
bool readersClosed = false;

void runReader(const TransferRunner::Reader &reader, HttpResponse &response)
{
	{
		QMutexLocker lock(&readerMutex);
		if (readersClosed)
			return;
		++readersRunning;
	}
	reader(response);
	QMutexLocker lock(&readerMutex);
	--readersRunning;
	readersFinished.wakeAll();
}

// The two pools, made when the first transfer starts and deleted at unload once their transfers are done.
// Their threads live as long as the pools, each with the libcurl handle it keeps (below), so connections
// stay warm between ticks; the names and TLS sessions the threads share live as long as a handle uses them.
QMutex poolMutex;
QThreadPool *readPool = nullptr;
QThreadPool *changePool = nullptr;
std::shared_ptr<CurlShare> poolShare;
// Pools left behind at an unload whose transfers outlived its bound, deleted at the next unload that finds
// every transfer ended.
std::vector<QThreadPool *> poolsLeftBehind;

QThreadPool *poolFor(const QString &method)
{
	QMutexLocker lock(&poolMutex);
	if (!readPool) {
		readPool = new QThreadPool;
		readPool->setMaxThreadCount(TransferRunner::readThreads);
		changePool = new QThreadPool;
		changePool->setMaxThreadCount(TransferRunner::changeThreads);
		// Idle threads wait for the next tick with their connections instead of ending at every tick; when
		// the dock stops polling (logged out), they end and close their connections.
		for (QThreadPool *pool : {readPool, changePool})
			pool->setExpiryTimeout(TransferRunner::keptThreadMs);
		poolShare = std::make_shared<CurlShare>();
	}
	return method == QLatin1String("GET") ? readPool : changePool;
}

// The calling pool thread's own libcurl handle, made at its first transfer and cleaned up (its connections
// closed) when the thread ends: when its pool is deleted at unload, or, for a pool left behind, when its
// last transfer has ended.
KeptHandle *threadHandle()
{
	thread_local std::unique_ptr<KeptHandle> handle;
	if (!handle) {
		QMutexLocker lock(&poolMutex);
		handle = std::make_unique<KeptHandle>(poolShare);
	}
	return handle.get();
}

// Called at unload: once every transfer has ended, joins the idle threads. A pool whose transfers outlived
// the unload's bound is not joined, as that could block OBS's exit: its threads end as soon as their
// transfers do, and the pool is deleted at a later unload.
void releasePools(bool transfersDone)
{
	QMutexLocker lock(&poolMutex);
	for (QThreadPool *pool : {readPool, changePool}) {
		if (!pool)
			continue;
		if (transfersDone) {
			delete pool;
		} else {
			// Its threads end as soon as their transfers do. An idle thread is waiting with the old
			// expiry: a task that does nothing wakes it, and it then ends at once.
			pool->setExpiryTimeout(0);
			for (int thread = 0; thread < pool->maxThreadCount(); ++thread)
				pool->start([]() {});
			poolsLeftBehind.push_back(pool);
		}
	}
	if (transfersDone) {
		for (QThreadPool *pool : poolsLeftBehind)
			delete pool;
		poolsLeftBehind.clear();
	}
	readPool = nullptr;
	changePool = nullptr;
	poolShare.reset();
}

QObject *ensureRelay()
{
	QMutexLocker lock(&relayMutex);
	if (!relay) {
		relay = std::make_unique<QObject>();
		if (auto *app = QCoreApplication::instance())
			relay->moveToThread(app->thread());
	}
	return relay.get();
}

void post(const QPointer<QObject> &receiver, const HttpResponse &response, const TransferRunner::Handler &handler)
{
	QMutexLocker lock(&relayMutex);
	if (!relay)
		return;
	QMetaObject::invokeMethod(
		relay.get(),
		[receiver, response, handler]() {
			if (receiver)
				handler(response);
		},
		Qt::QueuedConnection);
}

} // namespace

void TransferRunner::start(QObject *receiver, const QString &method, const QString &url, const QByteArray &body,
			   const HttpHeaders &headers, Handler handler, RedirectRule redirects, Reader reader,
			   AtExit atExit)
{
	ensureRelay();
	QPointer<QObject> guard(receiver);
	transferStarted();
	(void)QtConcurrent::run(poolFor(method), [guard, method, url, body, headers, handler, redirects, reader,
						  atExit]() {
		HttpResponse response = performHttpRequest(
			method, url, body, headers, redirects, [atExit]() { return mustStop(atExit); }, threadHandle());
		if (reader)
			runReader(reader, response);
		post(guard, response, handler);
		transferEnded();
	});
}

void TransferRunner::allowTransfers()
{
	{
		QMutexLocker lock(&readerMutex);
		readersClosed = false;
	}
	abortFinishing.store(false);
	abortAll.store(false);
}

void TransferRunner::shutdown(int timeoutMs)
{
	abortAll.store(true);
	QElapsedTimer clock;
	clock.start();
	// A transfer that must finish (a refresh grant) has the first half; the second half is for aborted
	// transfers to let go, as libcurl notices an abort only at its next progress call.
	waitForTransfers(clock, timeoutMs / 2);
	abortFinishing.store(true);
	waitForTransfers(clock, timeoutMs);
	// Past the bound, only readers already under way are waited for; each is short and bounded on its own
	// (a capped body read, one small file written and synced, or a refused grant's wait of at most 2 s for
	// another instance's save).
	{
		QMutexLocker lock(&readerMutex);
		readersClosed = true;
		while (readersRunning > 0)
			readersFinished.wait(&readerMutex);
	}

	releasePools(inFlight() == 0);

	QMutexLocker lock(&relayMutex);
	relay.reset();
}

int TransferRunner::inFlight()
{
	QMutexLocker lock(&running().mutex);
	return running().count;
}
