#pragma once

#include "ui/next-turn.hpp"

#include <QHash>
#include <QListWidget>
#include <QPersistentModelIndex>

#include <functional>

// The dock's lists: rows that are widgets, placed over the list's items, and made only when they are
// needed.
//
// Items hold their records and sizes; a row's widget is made when its item comes into sight, or within
// a screen of it (those in later turns, a few milliseconds at a time), and rows more than two screens
// away give theirs back. So the number of row widgets follows the list's height, not its length, and a
// reply of a thousand records builds a thousand items, not a thousand rows of widgets.
//
// A QListWidget places every row widget after each row inserted or removed and at every layout, asking
// the view for each item's place: with a thousand rows under an application style sheet that is most of
// a frame, every time. Here rows changed in a batch are placed once, by the layout that follows, and a
// layout places only the rows in sight and those whose widgets sit in sight; the others are placed when
// scrolling brings them into sight.
//
// Nothing here asks Qt for an item's row in a loop: after an insert or a removal above an item, Qt's
// remembered row of that item is stale and it searches the whole list for it, so one new record on top of
// a long list would cost a search per row. The items with row widgets are kept here with an index that
// Qt moves with their rows, and the rows in sight are found by their places, halving.
//
// The rows are widgets, with no icon. A view without an icon size asks the style for one whenever it
// computes an item's place, and under an application style sheet each question is a style-rule lookup:
// the icon size is fixed instead.
class RowListWidget : public QListWidget {
	Q_OBJECT

public:
	// Makes the row widget that shows an item, as a child of the viewport; null for an item it cannot show
	// (the item then has no row widget).
	using MakeRow = std::function<QWidget *(QListWidgetItem *item)>;

	explicit RowListWidget(QWidget *parent = nullptr);

	void setRowMaker(MakeRow make);
	void beginBatch();
	void endBatch();
	// Takes the item's row widget out of the view and deletes it now; the item stays.
	void giveBackRow(QListWidgetItem *item);
	// Rows that the last rows-in-sight pass looked at: those in sight and near it, and those with widgets,
	// however long the list is (for the debug log).
	int rowsLookedAtLastPass() const { return rowsLookedAt; }
	void reset() override;

protected:
	void updateEditorGeometries() override;
	void scrollContentsBy(int dx, int dy) override;
	void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

private:
	// Whether all rows in sight get their widgets at once (a scroll: they are about to be painted), or
	// a few milliseconds' worth now and the rest in the next turns (a layout).
	enum class RowsInSight { All, WithinBudget };
	void placeRowsInSight(RowsInSight make);
	void placeRow(int row, QWidget *widget);
	// The row widget at a row, made now if it has none.
	QWidget *rowWidgetAt(int row);
	bool hasRowWidget(int row) const;
	// The first row whose item ends at or below y in the viewport (count() when none does).
	int firstEndingBelow(int y) const;
	// The rows in sight, those within a screen of it (near: their widgets are made ahead), and those within
	// two screens (kept: the others give their widgets back). Only for a list with rows.
	struct Sight {
		int first, last;
		int nearFirst, nearLast;
		int keepFirst, keepLast;
	};
	Sight sight() const;
	// Makes the missing rows within a screen of the viewport, for at most a few milliseconds.
	void makeRowsNearSight();

	MakeRow makeRow;
	// The items that have row widgets, each with its index (Qt keeps it on the item's row as rows come
	// and go); an item leaves when its widget is given back or its row is removed.
	QHash<QListWidgetItem *, QPersistentModelIndex> withWidgets;
	int rowsLookedAt = 0;
	bool batching = false;
	bool placingWanted = false;
	// The rows near sight still missing, made in a later turn.
	NextTurn nearRowsTurn{this, &RowListWidget::makeRowsNearSight};
};
