#pragma once

#include "net/donation-message.hpp"
#include "ui/message-rows.hpp"

#include <QGroupBox>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class RowListWidget;
class SliceTurns;
class SlicedRowBuilder;

// One of the dock's lists in its titled box: the messages waiting for moderation (with ✓ and ✗) or the
// recent donations. A reply's records become rows in this order: the builder plans which rows change and
// inserts the new records' items a slice at a time; each item holds its record, texts and size; the list
// makes an item's row widget when the item comes near sight. A row's ✓ or ✗, or moderate(), marks its
// record as sent and announces the change through moderationRequested, once per record.
class MessageList : public QGroupBox {
	Q_OBJECT

public:
	// kind names the rows in the log ("pending", "donation"); showActions gives the rows ✓ and ✗.
	MessageList(const QString &title, const char *kind, bool showActions, SliceTurns *turns,
		    QWidget *parent = nullptr);
	~MessageList() override;

	// The most rows a list shows: far more than a streamer reads, and few enough that every turn of
	// its build and layout stays within a frame.
	static constexpr int maxRows = 10000;

	// Brings the rows to the records of a reply (rows of records already shown stay); of a reply longer
	// than maxRows, its first records, with a line under the list saying how many more it held.
	void showRecords(const QList<DonationMessage> &records);
	// Empties the list at once (and forgets which records' changes were sent).
	void clearRecords();
	// Whether rows of the last records given are still to be built.
	bool building() const;
	// The id of the top record whose ✓ or ✗ has not been sent; none when there is none.
	std::optional<QString> firstRecordToModerate() const;
	// What the record's ✓ (accept) or ✗ (reject) does, for a hotkey: nothing if its change was sent
	// already.
	void moderate(const QString &messageId, bool accept);
	// The change sent for the record did not land: its row can be acted on again.
	void allowModerationAgain(const QString &id);

Q_SIGNALS:
	// A row's ✓ or ✗ (or moderate) asks for the record's change, the first time for that record.
	void moderationRequested(const QString &messageId, bool accept);

private:
	// Gives the allocator's free memory back to the system once a list that held many records holds few
	// again: a reply of 100,000 records leaves hundreds of MiB free but kept by the process.
	void giveBackFreeMemory();

	RowListWidget *list;
	MessageRows rows;
	// The line under the list that says how many records of the last reply it does not show.
	QLabel *notShown;
	SlicedRowBuilder *builder;
	// The most records a reply held since free memory was last given back.
	qsizetype largestReply = 0;
};
