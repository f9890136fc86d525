#pragma once

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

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

inline QTimer *pollTimer(QWidget *dock)
{
	return dock->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace testsupport
