/*
 * take grants one slice per event-loop turn, and lets a waiting builder go ahead of the one that
 * built last; forget drops a builder's claims.
 */
#include "ui/slice-turns.hpp"

bool SliceTurns::take(const QObject *builder)
{
	const bool otherWaits = waitingToBuild && waitingToBuild != builder;
	// With A last to build and B waiting, A is refused and marked waiting, and B is granted.
	if (takenThisTurn || (lastToBuild == builder && otherWaits)) {
		waitingToBuild = builder;
		return false;
	}
	takenThisTurn = true;
	turnEnds.schedule();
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
