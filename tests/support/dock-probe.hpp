#pragma once

#include "net/donation-message.hpp"
#include "ui/message-list.hpp"
#include "ui/message-row.hpp"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRect>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

// Finds the dock's widgets the way a user does: by their texts and places. The dock gives its widgets no
// object names.

inline QPushButton *button(QWidget *root, const QString &text)
{
	const auto buttons = root->findChildren<QPushButton *>();
	for (QPushButton *candidate : buttons) {
		if (candidate->text() == text)
			return candidate;
	}
	return nullptr;
}

inline QListWidget *listIn(QWidget *dock, const QString &groupTitle)
{
	const auto groups = dock->findChildren<QGroupBox *>();
	for (QGroupBox *group : groups) {
		if (group->title() == groupTitle)
			return group->findChild<QListWidget *>();
	}
	return nullptr;
}

// The list's rows as a whole (whether their build is under way): pending true for the waiting messages.
inline MessageList *messageList(QWidget *dock, bool pending)
{
	const QString title =
		pending ? QString::fromUtf8("Oczekujące na moderację") : QStringLiteral("Ostatnie wpłaty");
	const auto lists = dock->findChildren<MessageList *>();
	for (MessageList *list : lists) {
		if (list->title() == title)
			return list;
	}
	return nullptr;
}

inline QListWidget *pendingList(QWidget *dock)
{
	return listIn(dock, QString::fromUtf8("Oczekujące na moderację"));
}

inline QListWidget *donationsList(QWidget *dock)
{
	return listIn(dock, QStringLiteral("Ostatnie wpłaty"));
}

// The text at the left of the header row: "Nie zalogowano" or the user's name.
inline QLabel *statusLabel(QWidget *dock)
{
	return qobject_cast<QLabel *>(
		qobject_cast<QHBoxLayout *>(dock->layout()->itemAt(1)->layout())->itemAt(0)->widget());
}

// The row widget over the list's item at a row, as a streamer gets to it: the list scrolled to the item,
// which makes its row (rows are made only near sight). Null when no row comes within 5 s.
inline QWidget *rowAt(QListWidget *list, int row)
{
	QListWidgetItem *item = list->item(row);
	if (!item)
		return nullptr;
	list->scrollToItem(item);
	const bool made = QTest::qWaitFor([list, item]() { return list->itemWidget(item) != nullptr; }, 5000);
	return made ? list->itemWidget(item) : nullptr;
}

// A row widget of the dock's lists as what it is, for its labels and buttons by name; null for another
// widget.
inline MessageRow *messageRow(QWidget *row)
{
	return qobject_cast<MessageRow *>(row);
}

// Every item whose place can be seen has its row widget, shown over the item and showing the item's
// record, and (unless told otherwise) one item at least can be seen; empty when so, else what is wrong.
inline QString rowsInSightShowTheirRecords(QListWidget *list, const char *when, bool someInSight = true)
{
	const QRect sight = list->viewport()->rect();
	int inSight = 0;
	for (int row = 0; row < list->count(); ++row) {
		QListWidgetItem *item = list->item(row);
		const QRect place = list->visualItemRect(item);
		if (!place.intersects(sight))
			continue;
		++inSight;
		QWidget *widget = list->itemWidget(item);
		if (!widget || !widget->isVisible())
			return QStringLiteral("%1: row %2 in sight has no row widget shown").arg(when).arg(row);
		if (!place.contains(widget->geometry()))
			return QStringLiteral("%1: row %2 is not over its item").arg(when).arg(row);
		const QString nickname = item->data(Qt::UserRole).value<DonationMessage>().nickname;
		const QString shown = messageRow(widget)->nicknameLabel()->text();
		if (shown != nickname)
			return QStringLiteral("%1: row %2 shows %3, its item holds %4")
				.arg(when)
				.arg(row)
				.arg(shown, nickname);
	}
	return inSight > 0 || !someInSight ? QString() : QStringLiteral("%1: no row in sight").arg(when);
}

// Writes a tall red picture into the folder and returns its path (empty on failure): what an <img> in a
// service text names, so that a label reading the text as markup shows it, and grows by its height.
inline QString writeTallPicture(const QTemporaryDir &folder)
{
	const QString picture = folder.filePath("tall.png");
	QImage tall(40, 340, QImage::Format_RGB32);
	tall.fill(Qt::red);
	return tall.save(picture) ? picture : QString();
}

// How many items of the list have a row widget now.
inline int liveRows(QListWidget *list)
{
	int live = 0;
	for (int row = 0; row < list->count(); ++row)
		live += list->itemWidget(list->item(row)) != nullptr;
	return live;
}

// The dock's line saying that its lists may be out of date, as shown; empty when it is not shown.
inline QString staleLine(QWidget *dock)
{
	const auto labels = dock->findChildren<QLabel *>();
	for (QLabel *label : labels) {
		if (label->text().startsWith(QString::fromUtf8("Brak połączenia z Vellora")) &&
		    label->isVisibleTo(dock))
			return label->text();
	}
	return QString();
}

inline QTimer *pollTimer(QWidget *dock)
{
	return dock->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}
