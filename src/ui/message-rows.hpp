#pragma once

#include "net/donation-message.hpp"

#include <QList>
#include <QSize>

#include <functional>

class QLabel;
class QLayout;
class QListWidget;
class QListWidgetItem;
class QWidget;

// The rows of one of the dock's lists: the item that holds a record, sized without building its row, and
// the row widget it is shown with when it comes near sight (its labels, style sheets and, in the waiting
// list, its ✓ and ✗). One hidden row of the same build, kept in the list, takes each record's texts in
// turn and reports its size hint, which is the size hint of a row built for that record. A record's texts
// are made once, for its item, and kept there for its row.
class MessageRows {
public:
	// Called by a row's ✓ (accept) or ✗ (reject) with the record's id.
	using Moderate = std::function<void(const QString &id, bool accept)>;

	MessageRows(QListWidget *list, bool showActions, Moderate moderate);

	// A new item for the record (it holds the record as its Qt::UserRole data), with its size hint: its
	// row's size hint and 8 px.
	QListWidgetItem *newItem(const DonationMessage &record);
	// A new row widget for an item made by newItem, made in the list's viewport (a widget moved there
	// later would be styled a second time).
	QWidget *make(QListWidgetItem *item) const;

private:
	QListWidget *list;
	bool showActions;
	Moderate moderate;
	// The hidden row that measures, made at the first measure, with its labels in the order make()
	// creates them: nickname, message, amount, time, goal.
	QWidget *meter = nullptr;
	QList<QLabel *> meterLabels;
	QLayout *meterDetails = nullptr;
};
