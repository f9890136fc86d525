#pragma once

#include "net/http-response.hpp"

#include <functional>

class QObject;

// Runs blocking transfers on thread pools of the plugin's own and brings each outcome back to the
// user-interface thread.
//
// Reads (GET) and changes (every other method: the streamer's actions and the token grants) have a pool
// each, so that a slow service that holds the reads never keeps a change waiting behind them. The read
// pool has a thread for each kind of read the dock makes (the poll skips a kind still on its way), so reads
// never queue behind one another either. OBS's shared pool is left to OBS. A thread keeps its libcurl handle, and with
// it its connections, between transfers; idle threads end after a minute.
class TransferRunner {
public:
	using Handler = std::function<void(const HttpResponse &)>;
	// Runs on the worker after the transfer: reads a large body there, so that the user-interface thread
	// gets the records ready. It must touch nothing but the response.
	using Reader = std::function<void(HttpResponse &)>;

	// Call on the user-interface thread. The worker gets value copies only; the handler runs on the
	// user-interface thread, and only if the receiver still exists by then (checked there, never on the
	// worker).
	// A transfer that finishes at exit is not aborted at once when the module unloads: it gets the first
	// half of the unload's time, and its reader still runs on the worker (where it may keep the answer).
	enum class AtExit { Abort, Finish };
	static void start(QObject *receiver, const QString &method, const QString &url, const QByteArray &body,
			  const HttpHeaders &headers, Handler handler,
			  RedirectRule redirects = RedirectRule::KeepScheme, Reader reader = nullptr,
			  AtExit atExit = AtExit::Abort);

	// Lets transfers run (again); called at module load.
	static void allowTransfers();

	// Aborts the transfers in flight, waits up to timeoutMs for their workers to finish, and drops the
	// outcomes not yet delivered. Transfers that finish at exit are aborted only after half of timeoutMs.
	// After timeoutMs no reader starts, and a reader still running is waited for. Until allowTransfers(),
	// a transfer started fails at once. Called at module unload.
	static void shutdown(int timeoutMs);

	// Transfers started but whose worker has not finished yet.
	static int inFlight();
	// Whether the module is unloading: a reader then waits for nothing (its outcome will not be delivered).
	static bool unloading();

	// Threads of each pool: reads, and changes with the token grants. Reads: each kind once (four polls
	// and the update check) for the login in use, and again for one that ended while its reads were held.
	static constexpr int readThreads = 10;
	static constexpr int changeThreads = 8;
	static constexpr int keptThreadMs = 60000;
};
