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

// Everything a worker may touch, also after the unload's bound and after the runner is gone: each worker
// holds a share of it, so the last one to end frees it. Every field is read and written under the mutex
// named beside it, or is atomic.
struct TransferRunner::State {
	// Set at unload: every transfer stops at libcurl's next progress call, and new ones fail at once.
	// Transfers that finish at exit go on until abortFinishing is set too.
	std::atomic<bool> abortAll{false};
	std::atomic<bool> abortFinishing{false};

	// Transfers started whose worker has not finished yet; the unload waits on it.
	QMutex runningMutex;
	QWaitCondition ended;
	int running = 0;

	// Outcomes are posted to the relay (see post()). It lives on the user-interface thread and is made and
	// deleted there only.
	QMutex relayMutex;
	std::unique_ptr<QObject> relay;

	// Readers under way (see runReader()).
	QMutex readerMutex;
	QWaitCondition readersFinished;
	int readersRunning = 0;
	bool readersClosed = false;

	// Under poolMutex: the two pools and the share of their transfers' handles (see poolFor()), the libcurl
	// handles not in use (the one used last at the back) and the pools' generation they belong to (see
	// HandleLease).
	QMutex poolMutex;
	QThreadPool *readPool = nullptr;
	QThreadPool *changePool = nullptr;
	std::shared_ptr<CurlShare> poolShare;
	std::vector<std::unique_ptr<KeptHandle>> idleHandles;
	quint64 generation = 0;
	// Pools whose transfers outlived an unload's bound (see releasePools()).
	std::vector<QThreadPool *> poolsLeftBehind;

	// Runs when the last worker has ended, perhaps on one of these pools' own threads, which cannot delete
	// their pool (that waits for them): the pools are deleted on the thread they belong to, the user-interface
	// thread, at its next turn, by when their threads have ended. Once the application is closing down (OBS's
	// exit: no turn left, and its event dispatcher may be going away under a post), they stay.
	~State()
	{
		const QCoreApplication *app = QCoreApplication::instance();
		if (!app || QCoreApplication::closingDown())
			return;
		for (QThreadPool *pool : poolsLeftBehind)
			pool->deleteLater();
	}
};

namespace {

using State = TransferRunner::State;

bool mustStop(const State &state, TransferRunner::AtExit atExit)
{
	return state.abortAll.load() && (atExit == TransferRunner::AtExit::Abort || state.abortFinishing.load());
}

void transferStarted(State &state)
{
	QMutexLocker lock(&state.runningMutex);
	++state.running;
}

void transferEnded(State &state)
{
	QMutexLocker lock(&state.runningMutex);
	if (--state.running == 0)
		state.ended.wakeAll();
}

// Waits until no transfer is running, or until the clock reaches untilMs.
void waitForTransfers(State &state, const QElapsedTimer &clock, qint64 untilMs)
{
	QMutexLocker lock(&state.runningMutex);
	while (state.running > 0) {
		const qint64 leftMs = untilMs - clock.elapsed();
		if (leftMs <= 0)
			return;
		state.ended.wait(&state.runningMutex, static_cast<unsigned long>(leftMs));
	}
}

// Outcomes are posted to the relay, which lives on the user-interface thread until the unload; a worker
// never touches the receiver itself. Deleting the relay at unload discards the outcomes still queued, so no
// handler of this module runs after it.

// A reader may write a file (a refresh answer's save): once the unload's bound has passed no reader starts,
// and the unload waits for those under way, so that no worker is inside one when the module is gone.
void runReader(State &state, const TransferRunner::Reader &reader, HttpResponse &response)
{
	{
		QMutexLocker lock(&state.readerMutex);
		if (state.readersClosed)
			return;
		++state.readersRunning;
	}
	// Counted out however the reader ends, a throw included: the unload waits for this count.
	struct CountedOut {
		State &state;
		~CountedOut()
		{
			QMutexLocker lock(&state.readerMutex);
			--state.readersRunning;
			state.readersFinished.wakeAll();
		}
	} countedOut{state};
	reader(response);
}

// The two pools, made when the first transfer starts and deleted at unload once their transfers are done.
// Their transfers borrow libcurl handles that keep connections warm between ticks (HandleLease); the names
// and TLS sessions the handles share live as long as a handle uses them.
QThreadPool *poolFor(State &state, const QString &method)
{
	QMutexLocker lock(&state.poolMutex);
	if (!state.readPool) {
		state.readPool = new QThreadPool;
		state.readPool->setMaxThreadCount(TransferRunner::readThreads);
		state.changePool = new QThreadPool;
		state.changePool->setMaxThreadCount(TransferRunner::changeThreads);
		// Idle threads wait for the next tick instead of ending and starting again at every tick; when the
		// dock stops polling (logged out), they end.
		for (QThreadPool *pool : {state.readPool, state.changePool})
			pool->setExpiryTimeout(TransferRunner::keptThreadMs);
		state.poolShare = std::make_shared<CurlShare>();
	}
	return method == QLatin1String("GET") ? state.readPool : state.changePool;
}

// A libcurl handle lent to one transfer: the one used last, with its warm connections, or a new one. It goes
// back to the idle handles when the transfer ends, unless the pools it belongs to were released meanwhile (a
// transfer that outlived the unload's bound): then the transfer's own thread cleans it up. Handles are not
// kept per thread, as a thread's own data is freed after the unload has joined it, perhaps while the process
// already runs its exit handlers.
class HandleLease {
public:
	explicit HandleLease(State &state) : state(state)
	{
		QMutexLocker lock(&state.poolMutex);
		generation = state.generation;
		// A transfer run after the unload released the pools (one queued in a pool left behind) keeps
		// nothing: no later unload would know to close its connection.
		keep = state.readPool != nullptr;
		auto &idle = state.idleHandles;
		if (!idle.empty()) {
			handle = std::move(idle.back());
			idle.pop_back();
		} else {
			handle = std::make_unique<KeptHandle>(state.poolShare);
		}
	}
	~HandleLease()
	{
		QMutexLocker lock(&state.poolMutex);
		if (keep && generation == state.generation) {
			state.idleHandles.push_back(std::move(handle));
			return;
		}
		lock.unlock();
		handle.reset();
	}
	HandleLease(const HandleLease &) = delete;
	HandleLease &operator=(const HandleLease &) = delete;

	KeptHandle *get() const { return handle.get(); }

private:
	State &state;
	std::unique_ptr<KeptHandle> handle;
	quint64 generation = 0;
	bool keep = false;
};

// Called at unload: once every transfer has ended, joins the idle threads, and closes the kept connections. A pool
// whose transfers outlived the unload's bound is not joined, as that could block OBS's exit: its threads end as soon as
// their transfers do, and it is deleted once they have (see State).
void releasePools(State &state, bool transfersDone)
{
	QMutexLocker lock(&state.poolMutex);
	for (QThreadPool *pool : {state.readPool, state.changePool}) {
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
			// Not deleted now, as that waits for its threads: it goes when the last worker has ended.
			state.poolsLeftBehind.push_back(pool);
		}
	}
	state.readPool = nullptr;
	state.changePool = nullptr;
	state.poolShare.reset();
	// The idle handles are cleaned up here, on the unloading thread, so their connections are closed before
	// the unload returns; handles still lent out go with their transfers.
	++state.generation;
	const std::vector<std::unique_ptr<KeptHandle>> idle = std::move(state.idleHandles);
	state.idleHandles.clear();
	lock.unlock();
}

void ensureRelay(State &state)
{
	QMutexLocker lock(&state.relayMutex);
	if (!state.relay) {
		state.relay = std::make_unique<QObject>();
		if (auto *app = QCoreApplication::instance())
			state.relay->moveToThread(app->thread());
	}
}

void post(State &state, const QPointer<QObject> &receiver, const HttpResponse &response,
	  const TransferRunner::Handler &handler)
{
	QMutexLocker lock(&state.relayMutex);
	if (!state.relay)
		return;
	QMetaObject::invokeMethod(
		state.relay.get(),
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

TransferRunner::TransferRunner() : state(std::make_shared<State>()) {}

TransferRunner::~TransferRunner()
{
	// After an unload's shutdown() this only finds it done; otherwise it aborts what is left and waits for
	// no transfer, as an unload past its bound would.
	shutdown(0);
}

void TransferRunner::start(QObject *receiver, const QString &method, const QString &url, const QByteArray &body,
			   const HttpHeaders &headers, Handler handler, RedirectRule redirects, Reader reader,
			   AtExit atExit)
{
	ensureRelay(*state);
	QPointer<QObject> guard(receiver);
	transferStarted(*state);
	// The worker's share of the state: it is freed by whichever of the worker and this object ends last.
	(void)QtConcurrent::run(poolFor(*state, method), [state = state, guard, method, url, body, headers, handler,
							  redirects, reader, atExit]() {
		// The transfer ends here however its work ends: a throw (memory running out for a large body, say)
		// still brings an outcome to the handler, so its caller does not wait for it for ever, and still
		// ends the count, so the unload does not wait for it.
		struct Ended {
			State &state;
			~Ended() { transferEnded(state); }
		} ended{*state};
		HttpResponse response;
		try {
			const HandleLease handle(*state);
			const State *stopState = state.get();
			response = performHttpRequest(
				method, url, body, headers, redirects,
				[stopState, atExit]() { return mustStop(*stopState, atExit); }, handle.get());
			if (reader)
				runReader(*state, reader, response);
		} catch (const std::exception &error) {
			response = failedTransfer(error.what());
		} catch (...) {
			response = failedTransfer("unknown error");
		}
		try {
			post(*state, guard, response, handler);
		} catch (...) {
			// Not even the outcome could be posted: the relay's queue has no room. The handler is lost;
			// the count still ends.
			plugin_log(LOG_ERROR, "Vellora HTTP: The outcome of a transfer could not be delivered");
		}
	});
}

void TransferRunner::shutdown(int timeoutMs)
{
	state->abortAll.store(true);
	QElapsedTimer clock;
	clock.start();
	// A transfer that must finish (a refresh grant) has the first half; the second half is for aborted
	// transfers to let go, as libcurl notices an abort only at its next progress call.
	waitForTransfers(*state, clock, timeoutMs / 2);
	state->abortFinishing.store(true);
	waitForTransfers(*state, clock, timeoutMs);
	// Past the bound, only readers already under way are waited for; each is short and bounded on its own
	// (a capped body read, one small file written and synced, or a refused grant's wait of at most 2 s for
	// another instance's save).
	{
		QMutexLocker lock(&state->readerMutex);
		state->readersClosed = true;
		while (state->readersRunning > 0)
			state->readersFinished.wait(&state->readerMutex);
	}

	releasePools(*state, inFlight() == 0);

	QMutexLocker lock(&state->relayMutex);
	state->relay.reset();
}

bool TransferRunner::unloading() const
{
	return state->abortAll.load();
}

TransferRunner::UnloadCheck TransferRunner::unloadCheck() const
{
	return [state = state]() {
		return state->abortAll.load();
	};
}

int TransferRunner::inFlight() const
{
	QMutexLocker lock(&state->runningMutex);
	return state->running;
}
