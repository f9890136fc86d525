// Benchmark builds only (VELLORA_TURN_PROBE): measures, inside the host, how long the user-interface thread
// stays busy in one go. A 1 ms timer fires once per event-loop turn when the thread is free; the longest
// gap between two firings in each second is logged, so the figures can be read from OBS's log.
#include "plugin/plugin-log.hpp"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace vellora {

void startTurnProbe(QObject *owner)
{
	struct State {
		QElapsedTimer clock;
		qint64 last = 0;
		qint64 windowStart = 0;
		qint64 worst = 0;
	};
	auto state = std::make_shared<State>();
	state->clock.start();
	auto *timer = new QTimer(owner);
	timer->setTimerType(Qt::PreciseTimer);
	timer->setInterval(1);
	QObject::connect(timer, &QTimer::timeout, owner, [state]() {
		const qint64 now = state->clock.nsecsElapsed();
		if (state->last > 0)
			state->worst = std::max(state->worst, now - state->last);
		state->last = now;
		if (now - state->windowStart >= 1000 * 1000 * 1000) {
			plugin_log(LOG_INFO, "Vellora probe: longest turn %.1f ms", state->worst / 1e6);
			state->windowStart = now;
			state->worst = 0;
		}
	});
	timer->start();
}

} // namespace vellora
