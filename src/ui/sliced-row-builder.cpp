#include "ui/sliced-row-builder.hpp"
#include "ui/row-list-widget.hpp"
#include "ui/row-plan.hpp"
#include "ui/slice-budget.hpp"
#include "ui/slice-turns.hpp"

#include <QElapsedTimer>
#include <QScrollBar>

SlicedRowBuilder::SlicedRowBuilder(RowListWidget *list, BuildRow buildRow, SliceTurns *turns, QObject *parent)
    : QObject(parent), list(list), buildRow(std::move(buildRow)), turns(turns)
{
}

SlicedRowBuilder::~SlicedRowBuilder()
{
	if (turns)
		turns->forget(this);
}

void SlicedRowBuilder::show(const QList<DonationMessage> &records)
{
	// Planned against the rows there now, finished or not: the end state depends on the records only.
	const RowPlan plan = planRows(shown, records);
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
	if (turns)
		turns->forget(this);
}

void SlicedRowBuilder::runSlice()
{
	if (!building())
		return;
	if (turns && !turns->take(this)) {
		nextSlice.schedule();
		return;
	}

	QElapsedTimer clock;
	clock.start();
	// A streamer reading older rows keeps their place.
	const int scrollPosition = list->verticalScrollBar()->value();
	list->beginBatch();
	// A step is started only when the last one of its kind says it still fits: a row under a large
	// application style sheet costs milliseconds.
	auto fits = [&clock](qint64 stepCost) {
		return clock.nsecsElapsed() + stepCost < sliceBudgetNanoseconds;
	};
	bool first = true;
	while (!removals.isEmpty() && (first || fits(removalCost))) {
		first = false;
		const qint64 stepStart = clock.nsecsElapsed();
		const int position = removals.takeLast();
		// The row widget goes now, inside this slice's time: the view would only schedule its deletion,
		// and a whole list's rows deleted in one later turn stall the window.
		list->giveBackRow(list->item(position));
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
		nextSlice.schedule();
	else
		Q_EMIT built();
}
