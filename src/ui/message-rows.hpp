#pragma once

#include "net/donation-message.hpp"

#include <QList>
#include <QSize>

#include <functional>

class QLabel;
class QLayout;
class QListWidget;
class QWidget;

// The rows of one of the dock's lists: the row widget a record is shown with (its labels, style sheets
// and, in the waiting list, its ✓ and ✗), and the size of the item under it, known without building
// the row: one hidden row of the same build, kept in the list, takes each record's texts in turn and
// reports its size hint, which is the size hint of a row built for that record.
class MessageRows {
public:
	// Called by a row's ✓ (accept) or ✗ (reject) with the record's id.
	using Moderate = std::function<void(const QString &id, bool accept)>;

	MessageRows(QListWidget *list, bool showActions, Moderate moderate);

	// A new row widget for the record, made in the list's viewport (a widget moved there later would be
	// styled a second time).
	QWidget *make(const DonationMessage &record) const;
	// The size hint of the item that shows the record: its row's size hint and 8 px.
	QSize itemSize(const DonationMessage &record);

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
