#include "ui/row-list-widget.hpp"

#include <QAbstractItemDelegate>
#include <QScrollBar>

RowListWidget::RowListWidget(QWidget *parent) : QListWidget(parent)
{
	setIconSize(QSize(0, 0));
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
		// Coalesces with the layout that the changed rows already asked for.
		scheduleDelayedItemsLayout();
	}
}

void RowListWidget::updateEditorGeometries()
{
	if (batching) {
		placingWanted = true;
		return;
	}
	placeRowsInSight();
}

void RowListWidget::scrollContentsBy(int dx, int dy)
{
	// Moves every row widget by the distance scrolled; rows placed before are right, and the rows that
	// come into sight are placed now, before they are painted.
	QListWidget::scrollContentsBy(dx, dy);
	placeRowsInSight();
}

void RowListWidget::placeRowsInSight()
{
	const int rows = count();
	if (rows == 0)
		return;
	const QRect sight = viewport()->rect();
	// Items run top to bottom: the first and last in sight, by halving.
	auto firstEndingBelow = [this, rows](int y) {
		int low = 0;
		int high = rows;
		while (low < high) {
			const int middle = (low + high) / 2;
			if (visualItemRect(item(middle)).bottom() < y)
				low = middle + 1;
			else
				high = middle;
		}
		return low;
	};
	const int first = firstEndingBelow(sight.top());
	const int last = firstEndingBelow(sight.bottom());
	for (int row = 0; row < rows; ++row) {
		QWidget *widget = itemWidget(item(row));
		if (!widget)
			continue;
		// A row out of sight whose widget is out of sight too waits; a widget in sight is placed even
		// if its row is not, as it would otherwise show at a stale place.
		if ((row < first || row > last) && !widget->geometry().intersects(sight))
			continue;
		placeRow(row, widget);
	}
}

void RowListWidget::placeRow(int row, QWidget *widget)
{
	const QModelIndex index = indexFromItem(item(row));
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
