#pragma once

#include "net/donation-message.hpp"
#include "ui/next-turn.hpp"
#include "ui/slice-turns.hpp"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class RowListWidget;

// Brings a list's rows to a list of records in slices of about 5 ms, one event-loop turn apart (the turns
// shared with the other lists: see SliceTurns), so that however many records a reply holds the window
// keeps answering. Rows of records already shown stay;
// the others are removed or built top first, so the rows that can be seen come first. A new list of
// records given while a build is under way takes over from it; once the last one is built the list is
// what a rebuild from it would be.
class SlicedRowBuilder : public QObject {
	Q_OBJECT

public:
	// Inserts the item of a record into the list at the position (its row's widgets are made when the
	// item comes near sight).
	using BuildRow = std::function<void(int position, const DonationMessage &record)>;

	SlicedRowBuilder(RowListWidget *list, BuildRow buildRow, SliceTurns *turns, QObject *parent = nullptr);
	~SlicedRowBuilder() override;

	void show(const QList<DonationMessage> &records);
	// Empties the list at once and drops the build under way.
	void clear();
	// Rows still to remove or build.
	bool building() const { return !removals.isEmpty() || nextInsertion < insertions.size(); }

Q_SIGNALS:
	// A build has ended: the list shows exactly the last records given. Not sent for records that
	// change nothing.
	void built();

private:
	// Removes or builds rows for a slice of this turn, if the turn is the builder's and rows are still to
	// remove or build; asks for a later turn while they are.
	void runSlice();

	RowListWidget *list;
	BuildRow buildRow;
	// Shared with the dock's other list; may go first when the dock goes.
	QPointer<SliceTurns> turns;
	// The records of the rows in the list now, row for row.
	QList<DonationMessage> shown;
	QList<DonationMessage> target;
	// Positions in the list still to remove, ascending (removed from the last), and positions in target
	// still to build, ascending, from nextInsertion on.
	QList<int> removals;
	QList<int> insertions;
	int nextInsertion = 0;
	// The slice of a later turn, when this one's was taken or there is more to build.
	NextTurn nextSlice{this, &SlicedRowBuilder::runSlice};
	// What the last removal and the last row built took, in nanoseconds.
	qint64 removalCost = 0;
	qint64 rowCost = 0;
};
