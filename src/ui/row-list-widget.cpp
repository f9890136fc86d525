#include "ui/row-list-widget.hpp"

void RowListWidget::beginBatch()
{
	batching = true;
}

void RowListWidget::endBatch()
{
	batching = false;
	if (placingWanted) {
		placingWanted = false;
		// Coalesces with the layout that the changed rows already asked for; it places every row.
		scheduleDelayedItemsLayout();
	}
}

void RowListWidget::updateEditorGeometries()
{
	if (batching) {
		placingWanted = true;
		return;
	}
	QListWidget::updateEditorGeometries();
}
