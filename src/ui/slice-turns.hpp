#pragma once

#include "ui/next-turn.hpp"

#include <QObject>

// The event-loop turns that the dock's lists share for building their rows: one slice per turn, whichever
// list it is for (a poll brings both lists, and a slice for each in the same turn doubled the turn), and
// lists with rows to build take turns: one that had to wait goes before the one that built last.
class SliceTurns : public QObject {
	Q_OBJECT

public:
	using QObject::QObject;

	// Whether the builder may run a slice now; if so, this turn is its. If not, it waits for a later turn.
	bool take(const QObject *builder);
	// The builder was emptied, or is gone: it waits for no turn.
	void forget(const QObject *builder);

private:
	void endTurn() { takenThisTurn = false; }

	bool takenThisTurn = false;
	NextTurn turnEnds{this, &SliceTurns::endTurn};
	const QObject *lastToBuild = nullptr;
	const QObject *waitingToBuild = nullptr;
};
