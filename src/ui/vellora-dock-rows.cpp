/*
 * Inserts one record as a list item, with the record stored under Qt::UserRole and its size taken
 * from the pending or donation row set that showActions selects.
 */
#include "ui/vellora-dock.hpp"
#include "ui/message-rows.hpp"

#include <QListWidget>
#include <QVariant>

void VelloraDock::insertMessageItem(QListWidget *list, int position, const DonationMessage &message, bool showActions)
{
	MessageRows &rows = showActions ? *pendingRowWidgets : *donationRowWidgets;
	auto *item = new QListWidgetItem;
	item->setData(Qt::UserRole, QVariant::fromValue(message));
	list->insertItem(position, item);
	item->setSizeHint(rows.itemSize(message));
}
