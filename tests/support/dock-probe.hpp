#pragma once

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtTest>

// Finds the dock's widgets the way a user does: by their texts and places. The dock gives its widgets no
// object names.
namespace testsupport {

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

inline QTimer *pollTimer(QWidget *dock)
{
	return dock->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace testsupport
