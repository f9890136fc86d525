#pragma once

#include "net/donation-message.hpp"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class MessageRow;
class QListWidget;
class QListWidgetItem;

// The rows of one of the dock's lists: the item that holds a record, sized without building its row, and
// the MessageRow it is shown with when it comes near sight (its labels, style sheets and, in the waiting
// list, its ✓ and ✗). One hidden row of the same build, kept in the list, takes each record's texts in
// turn and reports its size hint, which is the size hint of a row built for that record. A record's texts
// are made once, for its item, and kept there for its row.
//
// A record whose ✓ or ✗ was sent is kept by id until a reply no longer lists it: its rows are dimmed and
// their buttons send nothing more, whichever widget shows it (rows are made again as they come into sight,
// and a reply may bring the record again before the service has taken the change).
class MessageRows {
public:
	// Called with the record's id once a change is sent (see send).
	using Moderate = std::function<void(const QString &id, bool accept)>;

	MessageRows(QListWidget *list, bool showActions, Moderate moderate);

	// A new item for the record (it holds the record as its Qt::UserRole data), with its size hint: its
	// row's size hint and 8 px.
	QListWidgetItem *newItem(const DonationMessage &record);
	// A new row widget for an item made by newItem, made in the list's viewport (a widget moved there
	// later would be styled a second time).
	MessageRow *make(QListWidgetItem *item);

	// The id of the first record whose change has not been sent (the one a hotkey acts on); none when
	// there is none.
	std::optional<QString> firstToModerate() const;
	// What a row's ✓ (accept) or ✗ (reject) and the hotkeys do: unless the record's change was sent
	// already, marks the record's rows as sent and hands the change to moderate.
	void send(const QString &id, bool accept);
	// The change sent for the record did not land: its rows can be acted on again.
	void allowAgain(const QString &id);
	// Forgets the sent records that no item holds any more.
	void forgetSentNotShown();
	void forgetAllSent();

private:
	// Applies the record's sent look to the row widgets in the list that show it.
	void showSentState(const QString &id);

	QListWidget *list;
	bool showActions;
	Moderate moderate;
	// Ids of the records whose change is on its way or has landed, until no reply lists them.
	QSet<QString> sent;
	// The hidden row that measures, made at the first measure.
	MessageRow *meter = nullptr;
};
