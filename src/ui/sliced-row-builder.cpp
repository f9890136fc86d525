#include "ui/sliced-row-builder.hpp"
#include "ui/row-list-widget.hpp"
#include "ui/row-plan.hpp"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

namespace {
// A third of a frame at 60 Hz, for all lists together. The lists' layout and paint after a slice take
// about as long again under OBS's theme, and a slice may end a row late: with 8 ms the longest turn
// reached 16 to 24 ms. With 5 ms it stays within one frame; the whole list takes about as long.
constexpr qint64 sliceNanoseconds = 5 * 1000 * 1000;

// The time slices have taken in this turn of the event loop, for every list: both lists of a poll are
// built in the same turns, and each taking a whole slice doubled the turn. The count starts with the
// first slice of a turn and is dropped by a zero timer, which fires in the next turn.
QElapsedTimer turnClock;
bool turnOpen = false;

qint64 timeTakenThisTurn()
{
	if (!turnOpen) {
		turnOpen = true;
		turnClock.start();
		QTimer::singleShot(0, []() { turnOpen = false; });
	}
	return turnClock.nsecsElapsed();
}
} // namespace

SlicedRowBuilder::SlicedRowBuilder(RowListWidget *list, BuildRow buildRow, QObject *parent)
    : QObject(parent), list(list), buildRow(std::move(buildRow))
{
}

void SlicedRowBuilder::show(const QList<DonationMessage> &records)
{
	// Planned against the rows there now, finished or not: the end state depends on the records only.
	const vellora::RowPlan plan = vellora::planRows(shown, records);
	target = records;
	removals = plan.removals;
	insertions = plan.insertions;
	nextInsertion = 0;
	if (plan.unchanged())
		return;
	runSlice();
}

void SlicedRowBuilder::clear()
{
	list->clear();
	shown.clear();
	target.clear();
	removals.clear();
	insertions.clear();
	nextInsertion = 0;
}

void SlicedRowBuilder::scheduleSlice()
{
	if (sliceScheduled)
		return;
	sliceScheduled = true;
	// A zero timer runs after the events already queued, paint and input among them.
	QTimer::singleShot(0, this, [this]() {
		sliceScheduled = false;
		if (building())
			runSlice();
	});
}

void SlicedRowBuilder::runSlice()
{
	const qint64 takenBefore = timeTakenThisTurn();
	QElapsedTimer clock;
	clock.start();
	// A streamer reading older rows keeps their place.
	const int scrollPosition = list->verticalScrollBar()->value();
	list->beginBatch();
	// A step is started only when the last one of its kind says it still fits: a row under a large
	// application style sheet costs milliseconds.
	auto fits = [&clock, takenBefore](qint64 stepCost) {
		return takenBefore + clock.nsecsElapsed() + stepCost < sliceNanoseconds;
	};
	bool first = true;
	while (!removals.isEmpty() && (first || fits(removalCost))) {
		first = false;
		const qint64 stepStart = clock.nsecsElapsed();
		const int position = removals.takeLast();
		// The row widget goes now, inside this slice's time: the view would only schedule its deletion,
		// and a whole list's rows deleted in one later turn stall the window.
		delete list->itemWidget(list->item(position));
		delete list->takeItem(position);
		shown.removeAt(position);
		removalCost = clock.nsecsElapsed() - stepStart;
	}
	// Ascending positions: every row above the next one is already the final one.
	while (removals.isEmpty() && nextInsertion < insertions.size() && (first || fits(rowCost))) {
		first = false;
		const qint64 stepStart = clock.nsecsElapsed();
		const int position = insertions.at(nextInsertion++);
		buildRow(position, target.at(position));
		shown.insert(position, target.at(position));
		rowCost = clock.nsecsElapsed() - stepStart;
	}
	list->endBatch();
	list->verticalScrollBar()->setValue(scrollPosition);

	if (building())
		scheduleSlice();
	else
		Q_EMIT built();
}
