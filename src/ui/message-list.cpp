#include "ui/message-list.hpp"
#include "plugin/plugin-log.hpp"
#include "ui/row-list-widget.hpp"
#include "ui/row-widget-delegate.hpp"
#include "ui/sliced-row-builder.hpp"

#include <QVBoxLayout>

#include <utility>

namespace {
RowListWidget *newList()
{
	auto *list = new RowListWidget;
	list->setAlternatingRowColors(true);
	list->setItemDelegate(new RowWidgetDelegate(list));
	return list;
}
} // namespace

MessageList::MessageList(const QString &title, const char *kind, bool showActions, MessageRows::Moderate moderate,
			 SliceTurns *turns, QWidget *parent)
    : QGroupBox(title, parent), list(newList()), rows(list, showActions, std::move(moderate))
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(4, 4, 4, 4);
	layout->addWidget(list, 0);
	setMinimumHeight(80);

	list->setRowMaker([this](QListWidgetItem *item) { return rows.make(item); });
	// Every reply brings the whole list, and most bring nothing new: rows of records already shown are
	// kept, and the others are built a few at a time, so a reply of any size never stalls OBS's window.
	builder = new SlicedRowBuilder(
		list,
		[this](int position, const DonationMessage &record) {
			list->insertItem(position, rows.newItem(record));
		},
		turns, this);
	connect(builder, &SlicedRowBuilder::built, this, [this, kind]() {
		plugin_log(LOG_DEBUG, "Vellora: %d %s rows shown", list->count(), kind);
		// Once the rows are those of the last reply: a record it still lists keeps its sent mark.
		rows.forgetSentNotShown();
	});
}

MessageList::~MessageList()
{
	// The list outlives the rows' maker by a moment: nothing may be made while it goes.
	list->setRowMaker({});
}

void MessageList::showRecords(const QList<DonationMessage> &records)
{
	builder->show(records);
}

void MessageList::clearRecords()
{
	builder->clear();
	rows.forgetAllSent();
}

bool MessageList::building() const
{
	return builder->building();
}

QWidget *MessageList::firstRowToModerate()
{
	return list->rowWidget(rows.firstItemToModerate());
}

void MessageList::allowModerationAgain(const QString &id)
{
	rows.allowAgain(id);
}
