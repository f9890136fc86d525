#include "ui/message-list.hpp"
#include "base/plugin-log.hpp"
#include "ui/message-row.hpp"
#include "ui/row-list-widget.hpp"
#include "ui/row-widget-delegate.hpp"
#include "ui/sliced-row-builder.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// A list that was given more records than this gives the allocator's free memory back once it shows at
// most smallList rows again (a list that stays large reuses that memory for its next reply).
constexpr qsizetype largeReply = 10000;
constexpr int smallList = 1000;

RowListWidget *newList()
{
	auto *list = new RowListWidget;
	list->setAlternatingRowColors(true);
	list->setItemDelegate(new RowWidgetDelegate(list));
	return list;
}
} // namespace

MessageList::MessageList(const QString &title, const char *kind, bool showActions, SliceTurns *turns, QWidget *parent)
    : QGroupBox(title, parent), list(newList()),
      rows(list, showActions, [this](const QString &id, bool accept) { Q_EMIT moderationRequested(id, accept); }),
      notShown(new QLabel)
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(4, 4, 4, 4);
	layout->addWidget(list, 0);
	notShown->setTextFormat(Qt::PlainText);
	notShown->hide();
	layout->addWidget(notShown, 0);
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
		plugin_log(LOG_DEBUG, "Vellora: %d %s rows shown (%d looked at when last placed)", list->count(), kind,
			   list->rowsLookedAtLastPass());
		// Once the rows are those of the last reply: a record it still lists keeps its sent mark.
		rows.forgetSentNotShown();
		giveBackFreeMemory();
	});
}

MessageList::~MessageList()
{
	// The list outlives the rows' maker by a moment: nothing may be made while it goes.
	list->setRowMaker({});
}

void MessageList::showRecords(const QList<DonationMessage> &records)
{
	largestReply = std::max(largestReply, static_cast<qsizetype>(records.size()));
	if (records.size() <= maxRows) {
		notShown->hide();
		builder->show(records);
		return;
	}
	// The service sends the newest first: the records kept are those a streamer acts on next.
	notShown->setText(QCoreApplication::translate("VelloraDock", "\u2026 i jeszcze %1 (nie pokazano)")
				  .arg(records.size() - maxRows));
	notShown->show();
	builder->show(records.mid(0, maxRows));
}

void MessageList::giveBackFreeMemory()
{
	if (largestReply <= largeReply || list->count() > smallList)
		return;
	largestReply = 0;
#ifdef __GLIBC__
	// glibc keeps freed memory in its arenas for the next allocations; after a huge reply that is most of
	// what OBS holds, long after the list is normal again.
	malloc_trim(0);
#endif
}

void MessageList::clearRecords()
{
	builder->clear();
	notShown->hide();
	rows.forgetAllSent();
}

bool MessageList::building() const
{
	return builder->building();
}

std::optional<QString> MessageList::firstRecordToModerate() const
{
	return rows.firstToModerate();
}

void MessageList::moderate(const QString &messageId, bool accept)
{
	rows.send(messageId, accept);
}

void MessageList::allowModerationAgain(const QString &id)
{
	rows.allowAgain(id);
}
