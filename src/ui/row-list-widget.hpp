#pragma once

#include <QListWidget>

// The dock's lists. A QListWidget places every row widget again after each row inserted or removed
// (QAbstractItemView::rowsInserted asks for all editor geometries), which makes building n rows cost n
// times the whole list. While rows are changed in a batch, that placing waits for the list's own delayed
// layout, which places every row once.
class RowListWidget : public QListWidget {
	Q_OBJECT

public:
	using QListWidget::QListWidget;

	void beginBatch();
	void endBatch();

protected:
	void updateEditorGeometries() override;

private:
	bool batching = false;
	bool placingWanted = false;
};
