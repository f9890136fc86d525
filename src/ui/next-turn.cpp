#include "ui/next-turn.hpp"

#include <QTimer>

#include <utility>

NextTurn::NextTurn(QObject *receiver, std::function<void()> run) : receiver(receiver), run(std::move(run)) {}

void NextTurn::schedule()
{
	if (pending)
		return;
	pending = true;
	QTimer::singleShot(0, receiver, [this]() {
		// Cleared first: the run may ask for the next turn.
		pending = false;
		run();
	});
}
