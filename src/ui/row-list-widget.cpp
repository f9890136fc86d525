#include "ui/row-list-widget.hpp"
#include "ui/slice-budget.hpp"

#include <QAbstractItemDelegate>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <utility>

RowListWidget::RowListWidget(QWidget *parent) : QListWidget(parent)
{
	setIconSize(QSize(0, 0));
}

void RowListWidget::setRowMaker(MakeRow make)
{
	makeRow = std::move(make);
}

void RowListWidget::beginBatch()
{
	batching = true;
}

void RowListWidget::endBatch()
{
	batching = false;
	if (placingWanted) {
		placingWanted = false;
		// The layout that the changed rows asked for, now: rows that came into sight get their widgets
		// before the list is painted again, not a turn later (an empty row would show for a frame).
		scheduleDelayedItemsLayout();
		executeDelayedItemsLayout();
	}
}

QWidget *RowListWidget::rowWidgetAt(int row)
{
	QListWidgetItem *shown = item(row);
	if (!shown)
		return nullptr;
	const auto known = withWidgets.find(shown);
	if (known != withWidgets.end()) {
		if (QWidget *widget = indexWidget(known.value()))
			return widget;
		// The view let the widget go on its own: made again below.
		withWidgets.erase(known);
	}
	if (!makeRow)
		return nullptr;
	QWidget *widget = makeRow(shown);
	if (!widget)
		return nullptr;
	// By the row's index, not the item: the item's remembered row may be stale, and finding it a search.
	const QModelIndex index = model()->index(row, 0);
	setIndexWidget(index, widget);
	withWidgets.insert(shown, QPersistentModelIndex(index));
	return widget;
}

bool RowListWidget::hasRowWidget(int row) const
{
	return withWidgets.contains(item(row));
}

void RowListWidget::giveBackRow(QListWidgetItem *item)
{
	const auto known = item ? withWidgets.find(item) : withWidgets.end();
	if (known == withWidgets.end())
		return;
	const QPersistentModelIndex index = known.value();
	withWidgets.erase(known);
	QWidget *widget = indexWidget(index);
	if (!widget)
		return;
	// The view keeps its index widgets in tables keyed by address, and forgets one only here: a widget
	// deleted behind its back stays in them, and the next widget at that address (a row's button) is
	// taken for it. Removing it also schedules its deletion; it goes now instead, as many rows deleted
	// in one later turn stall the window.
	setIndexWidget(index, nullptr);
	delete widget;
}

void RowListWidget::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
	// The view gives the widgets of removed rows back itself; their items leave the table here, before
	// another item can be made at the same address.
	if (!parent.isValid()) {
		for (auto it = withWidgets.begin(); it != withWidgets.end();) {
			const int at = it.value().row();
			if (at < 0 || (at >= start && at <= end))
				it = withWidgets.erase(it);
			else
				++it;
		}
	}
	QListWidget::rowsAboutToBeRemoved(parent, start, end);
}

void RowListWidget::reset()
{
	// The list was emptied at once (clear()): the view gives back every widget.
	withWidgets.clear();
	QListWidget::reset();
}

void RowListWidget::updateEditorGeometries()
{
	if (batching) {
		placingWanted = true;
		return;
	}
	// A layout after a reply may find a whole screen of new rows in sight: they are made a few
	// milliseconds' worth a turn, as the rows of a reply are built.
	placeRowsInSight(RowsInSight::WithinBudget);
}

void RowListWidget::scrollContentsBy(int dx, int dy)
{
	// Moves every row widget by the distance scrolled; rows placed before are right, and the rows that
	// come into sight are made and placed now, before they are painted.
	QListWidget::scrollContentsBy(dx, dy);
	placeRowsInSight(RowsInSight::All);
}

int RowListWidget::firstEndingBelow(int y) const
{
	// Items run top to bottom: found by halving.
	int low = 0;
	int high = count();
	while (low < high) {
		const int middle = (low + high) / 2;
		// By index: an item's own row may be stale after an insert above it, and finding it a search.
		if (visualRect(model()->index(middle, 0)).bottom() < y)
			low = middle + 1;
		else
			high = middle;
	}
	return low;
}

RowListWidget::Sight RowListWidget::sight() const
{
	const QRect area = viewport()->rect();
	const int screen = std::max(1, area.height());
	const int lastRow = count() - 1;
	Sight sight{};
	sight.first = firstEndingBelow(area.top());
	sight.last = std::min(firstEndingBelow(area.bottom()), lastRow);
	sight.nearFirst = firstEndingBelow(area.top() - screen);
	sight.nearLast = std::min(firstEndingBelow(area.bottom() + screen), lastRow);
	sight.keepFirst = firstEndingBelow(area.top() - 2 * screen);
	sight.keepLast = firstEndingBelow(area.bottom() + 2 * screen);
	return sight;
}

void RowListWidget::placeRowsInSight(RowsInSight make)
{
	const int rows = count();
	rowsLookedAt = 0;
	if (rows == 0)
		return;
	Sight in = sight();
	// Rows in sight are shown now (within the budget, the rest in the next turns); rows beyond two
	// screens give their widgets back.
	QElapsedTimer clock;
	clock.start();
	for (int row = in.first; row <= in.last; ++row) {
		if (make == RowsInSight::WithinBudget && clock.nsecsElapsed() > sliceBudgetNanoseconds)
			break;
		++rowsLookedAt;
		rowWidgetAt(row);
	}
	// A row widget set asks for a layout, which the next look at an item's place runs: here, before the
	// rows are placed and given back, and not inside placeRow, which holds a widget that it may give back.
	in = sight();
	const QRect area = viewport()->rect();
	// Only the rows with widgets: a screenful or a few, however long the list. Copied, as rows far away
	// leave the table while it is walked.
	const QList<QListWidgetItem *> items = withWidgets.keys();
	for (QListWidgetItem *shown : items) {
		++rowsLookedAt;
		const QPersistentModelIndex index = withWidgets.value(shown);
		const int row = index.row();
		QWidget *widget = indexWidget(index);
		if (row < 0 || !widget) {
			withWidgets.remove(shown);
			continue;
		}
		if (row < in.keepFirst || row > in.keepLast) {
			giveBackRow(shown);
			continue;
		}
		// A row out of sight whose widget is out of sight too waits; a widget in sight is placed even
		// if its row is not, as it would otherwise show at a stale place.
		if ((row < in.first || row > in.last) && !widget->geometry().intersects(area))
			continue;
		placeRow(row, widget);
	}
	bool nearRowMissing = false;
	for (int row = in.nearFirst; row <= in.nearLast && !nearRowMissing; ++row) {
		++rowsLookedAt;
		nearRowMissing = !hasRowWidget(row);
	}
	if (nearRowMissing && makeRow)
		nearRowsTurn.schedule();
}

void RowListWidget::makeRowsNearSight()
{
	if (count() == 0 || batching)
		return;
	const Sight in = sight();
	// The rows in sight first, then those around them.
	QList<int> order;
	for (int row = in.first; row <= in.last; ++row)
		order.append(row);
	for (int row = in.nearFirst; row <= in.nearLast; ++row) {
		if (row < in.first || row > in.last)
			order.append(row);
	}
	QElapsedTimer clock;
	clock.start();
	bool madeAll = true;
	for (const int row : std::as_const(order)) {
		if (hasRowWidget(row))
			continue;
		if (clock.nsecsElapsed() > sliceBudgetNanoseconds) {
			madeAll = false;
			break;
		}
		rowWidgetAt(row);
	}
	// Setting a row widget asks for a layout, which places the new rows and calls again for the rest.
	if (!madeAll)
		nearRowsTurn.schedule();
}

void RowListWidget::placeRow(int row, QWidget *widget)
{
	const QModelIndex index = model()->index(row, 0);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
	QStyleOptionViewItem option;
	initViewItemOption(&option);
	QAbstractItemDelegate *delegate = itemDelegateForIndex(index);
#else
	QStyleOptionViewItem option = viewOptions();
	QAbstractItemDelegate *delegate = itemDelegate(index);
#endif
	option.rect = visualRect(index);
	if (!option.rect.isValid()) {
		widget->hide();
		return;
	}
	widget->show();
	if (delegate)
		delegate->updateEditorGeometry(widget, option, index);
}
