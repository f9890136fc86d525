#include "net/transfer-runner.hpp"
#include "net/http-transport.hpp"
#include "net/kept-handle.hpp"
#include "base/plugin-log.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <exception>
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

// What the workers share with the user-interface thread, below. Like the running count, made once and never
// destroyed: a worker that outlived the unload's bound may still post, read or look for its pool while the
// process runs its static destructors.
struct Shared {
	// Outcomes are posted to the relay (see post()).
	QMutex relayMutex;
	std::unique_ptr<QObject> relay;
	// Readers under way (see runReader()).
	QMutex readerMutex;
	QWaitCondition readersFinished;
	int readersRunning = 0;
	bool readersClosed = false;
	// The two pools and the share of their transfers' handles (see poolFor()), and the pools left behind at
	// an unload whose transfers outlived its bound, deleted at the next unload that finds every transfer
	// ended.
	QMutex poolMutex;
	QThreadPool *readPool = nullptr;
	QThreadPool *changePool = nullptr;
	std::shared_ptr<CurlShare> poolShare;
	std::vector<QThreadPool *> poolsLeftBehind;
	// The libcurl handles not in use, the one used last at the back, and the pools' generation they belong
	// to (see HandleLease).
	std::vector<std::unique_ptr<KeptHandle>> idleHandles;
	quint64 generation = 0;
};

Shared &shared()
{
	static auto *state = new Shared;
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

// A reader may write a file (a refresh answer's save): once the unload's bound has passed no reader starts,
// and the unload waits for those under way, so that no worker is inside one when the module is gone.

void runReader(const TransferRunner::Reader &reader, HttpResponse &response)
{
	{
		QMutexLocker lock(&shared().readerMutex);
		if (shared().readersClosed)
			return;
		++shared().readersRunning;
	}
	// Counted out however the reader ends, a throw included: the unload waits for this count.
	struct CountedOut {
		~CountedOut()
		{
			QMutexLocker lock(&shared().readerMutex);
			--shared().readersRunning;
			shared().readersFinished.wakeAll();
		}
	} countedOut;
	reader(response);
}

// The two pools, made when the first transfer starts and deleted at unload once their transfers are done.
// Their transfers borrow libcurl handles that keep connections warm between ticks (HandleLease); the names
// and TLS sessions the handles share live as long as a handle uses them.
// Pools left behind at an unload whose transfers outlived its bound, deleted at the next unload that finds
// every transfer ended.

QThreadPool *poolFor(const QString &method)
{
	QMutexLocker lock(&shared().poolMutex);
	if (!shared().readPool) {
		shared().readPool = new QThreadPool;
		shared().readPool->setMaxThreadCount(TransferRunner::readThreads);
		shared().changePool = new QThreadPool;
		shared().changePool->setMaxThreadCount(TransferRunner::changeThreads);
		// Idle threads wait for the next tick instead of ending and starting again at every tick; when the
		// dock stops polling (logged out), they end.
		for (QThreadPool *pool : {shared().readPool, shared().changePool})
			pool->setExpiryTimeout(TransferRunner::keptThreadMs);
		shared().poolShare = std::make_shared<CurlShare>();
	}
	return method == QLatin1String("GET") ? shared().readPool : shared().changePool;
}

// A libcurl handle lent to one transfer: the one used last, with its warm connections, or a new one. It goes
// back to the idle handles when the transfer ends, unless the pools it belongs to were released meanwhile (a
// transfer that outlived the unload's bound): then the transfer's own thread cleans it up. Handles are not
// kept per thread, as a thread's own data is freed after the unload has joined it, perhaps while the process
// already runs its exit handlers.
class HandleLease {
public:
	HandleLease()
	{
		QMutexLocker lock(&shared().poolMutex);
		generation = shared().generation;
		// A transfer run after the unload released the pools (one queued in a pool left behind) keeps
		// nothing: the next unload would not know to close its connection.
		keep = shared().readPool != nullptr;
		auto &idle = shared().idleHandles;
		if (!idle.empty()) {
			handle = std::move(idle.back());
			idle.pop_back();
		} else {
			handle = std::make_unique<KeptHandle>(shared().poolShare);
		}
	}
	~HandleLease()
	{
		QMutexLocker lock(&shared().poolMutex);
		if (keep && generation == shared().generation) {
			shared().idleHandles.push_back(std::move(handle));
			return;
		}
		lock.unlock();
		handle.reset();
	}
	HandleLease(const HandleLease &) = delete;
	HandleLease &operator=(const HandleLease &) = delete;

	KeptHandle *get() const { return handle.get(); }

private:
	std::unique_ptr<KeptHandle> handle;
	quint64 generation = 0;
	bool keep = false;
};

// Called at unload: once every transfer has ended, joins the idle threads, and closes the kept connections. A pool
// whose transfers outlived the unload's bound is not joined, as that could block OBS's exit: its threads end as soon as
// their transfers do, and the pool is deleted at a later unload.
void releasePools(bool transfersDone)
{
	QMutexLocker lock(&shared().poolMutex);
	for (QThreadPool *pool : {shared().readPool, shared().changePool}) {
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
			shared().poolsLeftBehind.push_back(pool);
		}
	}
	if (transfersDone) {
		for (QThreadPool *pool : shared().poolsLeftBehind)
			delete pool;
		shared().poolsLeftBehind.clear();
	}
	shared().readPool = nullptr;
	shared().changePool = nullptr;
	shared().poolShare.reset();
	// The idle handles are cleaned up here, on the unloading thread, so their connections are closed before
	// the unload returns; handles still lent out go with their transfers.
	++shared().generation;
	const std::vector<std::unique_ptr<KeptHandle>> idle = std::move(shared().idleHandles);
	shared().idleHandles.clear();
	lock.unlock();
}

QObject *ensureRelay()
{
	QMutexLocker lock(&shared().relayMutex);
	if (!shared().relay) {
		shared().relay = std::make_unique<QObject>();
		if (auto *app = QCoreApplication::instance())
			shared().relay->moveToThread(app->thread());
	}
	return shared().relay.get();
}

void post(const QPointer<QObject> &receiver, const HttpResponse &response, const TransferRunner::Handler &handler)
{
	QMutexLocker lock(&shared().relayMutex);
	if (!shared().relay)
		return;
	QMetaObject::invokeMethod(
		shared().relay.get(),
		[receiver, response, handler]() {
			if (receiver)
				handler(response);
		},
		Qt::QueuedConnection);
}

HttpResponse failedTransfer(const char *what)
{
	plugin_log(LOG_ERROR, "Vellora HTTP: Request failed: %s", what);
	HttpResponse response;
	response.statusCode = -1;
	response.error = QStringLiteral("Transfer failed: %1").arg(QString::fromUtf8(what));
	return response;
}

} // namespace

void TransferRunner::start(QObject *receiver, const QString &method, const QString &url, const QByteArray &body,
			   const HttpHeaders &headers, Handler handler, RedirectRule redirects, Reader reader,
			   AtExit atExit)
{
	ensureRelay();
	QPointer<QObject> guard(receiver);
	transferStarted();
	(void)QtConcurrent::run(
		poolFor(method), [guard, method, url, body, headers, handler, redirects, reader, atExit]() {
			// The transfer ends here however its work ends: a throw (memory running out for a large body,
			// say) still brings an outcome to the handler, so its caller does not wait for it for ever, and
			// still ends the count, so the unload does not wait for it.
			struct Ended {
				~Ended() { transferEnded(); }
			} ended;
			HttpResponse response;
			try {
				const HandleLease handle;
				response = performHttpRequest(
					method, url, body, headers, redirects, [atExit]() { return mustStop(atExit); },
					handle.get());
				if (reader)
					runReader(reader, response);
			} catch (const std::exception &error) {
				response = failedTransfer(error.what());
			} catch (...) {
				response = failedTransfer("unknown error");
			}
			try {
				post(guard, response, handler);
			} catch (...) {
				// Not even the outcome could be posted: the relay's queue has no room. The handler is
				// lost; the count still ends.
				plugin_log(LOG_ERROR, "Vellora HTTP: The outcome of a transfer could not be delivered");
			}
		});
}

void TransferRunner::allowTransfers()
{
	{
		QMutexLocker lock(&shared().readerMutex);
		shared().readersClosed = false;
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
		QMutexLocker lock(&shared().readerMutex);
		shared().readersClosed = true;
		while (shared().readersRunning > 0)
			shared().readersFinished.wait(&shared().readerMutex);
	}

	releasePools(inFlight() == 0);

	QMutexLocker lock(&shared().relayMutex);
	shared().relay.reset();
}

bool TransferRunner::unloading()
{
	return abortAll.load();
}

int TransferRunner::inFlight()
{
	QMutexLocker lock(&running().mutex);
	return running().count;
}
