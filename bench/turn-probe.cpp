// Benchmark builds only (VELLORA_TURN_PROBE): measures, inside the host, how long the user-interface thread
// stays busy in one go. A 1 ms timer fires once per event-loop turn when the thread is free; each second the
// longest gap between two firings is logged, and the most processor time the thread itself used within
// one gap: on a loaded machine a gap also holds time the thread waited for a core, which the second figure
// leaves out.
#include "base/plugin-log.hpp"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <time.h>

void startTurnProbe(QObject *owner)
{
	struct State {
		QElapsedTimer clock;
		qint64 last = 0;
		qint64 lastCpu = 0;
		qint64 windowStart = 0;
		qint64 worst = 0;
		qint64 worstCpu = 0;
	};
	auto threadCpu = []() {
		timespec now{};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
		return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
	};
	auto state = std::make_shared<State>();
	state->clock.start();
	auto *timer = new QTimer(owner);
	timer->setTimerType(Qt::PreciseTimer);
	timer->setInterval(1);
	QObject::connect(timer, &QTimer::timeout, owner, [state, threadCpu]() {
		const qint64 now = state->clock.nsecsElapsed();
		const qint64 cpu = threadCpu();
		if (state->last > 0) {
			state->worst = std::max(state->worst, now - state->last);
			state->worstCpu = std::max(state->worstCpu, cpu - state->lastCpu);
		}
		state->last = now;
		state->lastCpu = cpu;
		if (now - state->windowStart >= 1000 * 1000 * 1000) {
			plugin_log(LOG_INFO, "Vellora probe: longest turn %.1f ms, busiest turn %.1f ms of thread time",
				   state->worst / 1e6, state->worstCpu / 1e6);
			state->windowStart = now;
			state->worst = 0;
			state->worstCpu = 0;
		}
	});
	timer->start();
}
