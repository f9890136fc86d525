#include "ui/slice-turns.hpp"

#include <QTimer>

bool SliceTurns::take(const QObject *builder)
{
	const bool otherWaits = waitingToBuild && waitingToBuild != builder;
	if (takenThisTurn || (lastToBuild == builder && otherWaits)) {
		waitingToBuild = builder;
		return false;
	}
	takenThisTurn = true;
	// A zero timer fires in the next turn.
	QTimer::singleShot(0, this, [this]() { takenThisTurn = false; });
	lastToBuild = builder;
	if (waitingToBuild == builder)
		waitingToBuild = nullptr;
	return true;
}

void SliceTurns::forget(const QObject *builder)
{
	if (lastToBuild == builder)
		lastToBuild = nullptr;
	if (waitingToBuild == builder)
		waitingToBuild = nullptr;
}
