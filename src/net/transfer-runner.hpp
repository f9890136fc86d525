#pragma once

#include "net/http-response.hpp"

#include <functional>
#include <memory>

class QObject;

// Runs blocking transfers on thread pools of the plugin's own and brings each outcome back to the
// user-interface thread. The module makes one at load and ends it at unload (shutdown(), then destroyed);
// the API client and the login are handed it.
//
// Reads (GET) and changes (every other method: the streamer's actions and the token grants) have a pool
// each, so that a slow service that holds the reads never keeps a change waiting behind them. The read
// pool has a thread for each kind of read the dock makes (the poll skips a kind still on its way), so reads
// never queue behind one another either. OBS's shared pool is left to OBS. Transfers borrow libcurl handles
// that keep their connections between transfers; idle threads end after a minute.
//
// What a worker touches (the running count, the readers' count, the relay, the idle handles, the share) lives
// in a state that each worker holds a share of, so a worker that outlives the unload's bound, and this
// object, still ends safely.
class TransferRunner {
public:
	// Runs on the user-interface thread with the outcome.
	using Handler = std::function<void(const HttpResponse &)>;
	// Runs on the worker after the transfer: reads a large body there, so that the user-interface thread
	// gets the records ready. It must touch nothing but the response and what it captured.
	using Reader = std::function<void(HttpResponse &)>;
	// A reader that hands what it read (a Reply) to the user-interface thread's handler; it may clear what it
	// read from the response, so that the body is not copied on.
	template <typename Reply>
	using ReadOnWorker = std::function<Reply(HttpResponse &)>;
	template <typename Reply>
	using OnWindowThread = std::function<void(const HttpResponse &, Reply)>;
	// Asked by a reader that waits: true once the unload has begun (its outcome will not be delivered).
	using UnloadCheck = std::function<bool()>;

	// A transfer that finishes at exit is not aborted at once when the module unloads: it gets the first
	// half of the unload's time, and its reader still runs on the worker (where it may keep the answer).
	enum class AtExit { Abort, Finish };

	TransferRunner();
	// Ends what shutdown() has not ended yet, without waiting for transfers (readers under way excepted).
	~TransferRunner();
	TransferRunner(const TransferRunner &) = delete;
	TransferRunner &operator=(const TransferRunner &) = delete;

	// Call on the user-interface thread. The worker gets value copies only; the handler runs on the
	// user-interface thread, and only if the receiver still exists by then (checked there, never on the
	// worker).
	void start(QObject *receiver, const QString &method, const QString &url, const QByteArray &body,
		   const HttpHeaders &headers, Handler handler, RedirectRule redirects = RedirectRule::KeepScheme,
		   Reader reader = nullptr, AtExit atExit = AtExit::Abort);

	// As start(), with a reader whose Reply the handler gets. The handler gets Reply{} when the reader did not
	// run or did not finish (a transfer that failed to start, a throw, or the unload's bound had passed).
	template <typename Reply>
	void startReading(QObject *receiver, const QString &method, const QString &url, const QByteArray &body,
			  const HttpHeaders &headers, ReadOnWorker<Reply> readOnWorker,
			  OnWindowThread<Reply> onWindowThread, RedirectRule redirects = RedirectRule::KeepScheme,
			  AtExit atExit = AtExit::Abort)
	{
		// Written by the reader on the worker before the outcome is posted, read by the handler after the
		// post has been delivered: never both at once.
		auto reply = std::make_shared<Reply>();
		start(
			receiver, method, url, body, headers,
			[reply, onWindowThread = std::move(onWindowThread)](const HttpResponse &response) {
				onWindowThread(response, std::move(*reply));
			},
			redirects,
			[reply, readOnWorker = std::move(readOnWorker)](HttpResponse &response) {
				*reply = readOnWorker(response);
			},
			atExit);
	}

	// Aborts the transfers in flight, waits up to timeoutMs for their workers to finish, and drops the
	// outcomes not yet delivered. Transfers that finish at exit are aborted only after half of timeoutMs.
	// After timeoutMs no reader starts, and a reader still running is waited for. From then on, a transfer
	// started fails at once. Called at module unload.
	void shutdown(int timeoutMs);

	// Transfers started whose worker has not finished yet.
	int inFlight() const;
	// Whether the unload has begun: a reader then waits for nothing (its outcome will not be delivered).
	bool unloading() const;
	// The same question, for a reader to capture: it stays valid on the worker after this object is gone.
	UnloadCheck unloadCheck() const;

	// Threads of each pool: reads, and changes with the token grants. Reads: each kind once (four polls
	// and the update check) for the login in use, and again for one that ended while its reads were held.
	static constexpr int readThreads = 10;
	static constexpr int changeThreads = 8;
	static constexpr int keptThreadMs = 60000;

	// What the workers share with this object; defined with the code that uses it.
	struct State;

private:
	std::shared_ptr<State> state;
};

// The most time the module's unload gives its transfers, so that a hanging service cannot hold up OBS's exit.
constexpr int kUnloadBoundMs = 2000;
