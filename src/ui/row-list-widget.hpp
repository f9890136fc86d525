#pragma once

#include <QListWidget>

// The dock's lists: rows that are widgets, placed over the list's items.
//
// A QListWidget places every row widget after each row inserted or removed and at every layout, asking
// the view for each item's place: with a thousand rows under an application style sheet that is most of
// a frame, every time. Here rows changed in a batch are placed once, by the layout that follows, and a
// layout places only the rows in sight and those whose widgets sit in sight; the others are placed when
// scrolling brings them into sight.
//
// The rows are widgets, with no icon. A view without an icon size asks the style for one whenever it
// computes an item's place, and under an application style sheet each question is a style-rule lookup:
// the icon size is fixed instead.
class RowListWidget : public QListWidget {
	Q_OBJECT

public:
	explicit RowListWidget(QWidget *parent = nullptr);

	void beginBatch();
	void endBatch();

protected:
	void updateEditorGeometries() override;
	void scrollContentsBy(int dx, int dy) override;

private:
	void placeRowsInSight();
	void placeRow(int row, QWidget *widget);

	bool batching = false;
	bool placingWanted = false;
};
