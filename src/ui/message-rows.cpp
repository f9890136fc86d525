#include "ui/message-rows.hpp"
#include "base/plugin-log.hpp"
#include "ui/message-row.hpp"

#include <QLabel>
#include <QListWidget>

#include <utility>

namespace {
// Donors write these texts and the service sends them whole: a row shows a generous, fixed part, so that
// no text, however long, makes a row too costly to lay out. The record keeps the whole text.
constexpr int maxNicknameCharacters = 200;
constexpr int maxMessageCharacters = 2000;
// Amount, currency and goal name: short texts from the service, bounded like the nickname.
constexpr int maxDetailCharacters = 200;
// Room the item leaves around its row.
constexpr int itemExtraHeight = 8;

QString shownText(const QString &text, int maxCharacters)
{
	if (text.size() <= maxCharacters)
		return text;
	plugin_log(LOG_DEBUG, "Vellora: a text of %d characters is shown cut to %d", static_cast<int>(text.size()),
		   maxCharacters);
	int cut = maxCharacters - 1;
	// Never between the two halves of a surrogate pair.
	if (text.at(cut - 1).isHighSurrogate())
		--cut;
	return text.left(cut) + QChar(0x2026);
}

// An item of a record, with the texts its row shows.
class RecordItem : public QListWidgetItem {
public:
	RecordItem(const DonationMessage &record, MessageRow::Texts texts)
	    : texts(std::move(texts)), id(record.id), withMessage(!record.message.isEmpty()),
	      withGoal(!record.goal.isEmpty())
	{
		setData(Qt::UserRole, QVariant::fromValue(record));
	}

	const MessageRow::Texts texts;
	const QString id;
	const bool withMessage;
	const bool withGoal;
};

MessageRow::Texts rowTexts(const DonationMessage &record)
{
	MessageRow::Texts texts;
	texts.nickname = shownText(record.nickname, maxNicknameCharacters);
	if (!record.message.isEmpty())
		texts.message = shownText(record.message, maxMessageCharacters);
	texts.amount = QStringLiteral("%1 %2").arg(shownText(record.amount, maxDetailCharacters),
						   shownText(record.currency, maxDetailCharacters));
	texts.time = record.createdAt.toString(QStringLiteral("dd.MM HH:mm"));
	if (!record.goal.isEmpty())
		texts.goal = QStringLiteral("| %1").arg(shownText(record.goal, maxDetailCharacters));
	return texts;
}
} // namespace

MessageRows::MessageRows(QListWidget *list, bool showActions, Moderate moderate)
    : list(list), showActions(showActions), moderate(std::move(moderate))
{
}

QListWidgetItem *MessageRows::newItem(const DonationMessage &record)
{
	auto *item = new RecordItem(record, rowTexts(record));
	if (!meter) {
		// With a message and a goal, so that it has every label a row can have; no record of its own.
		meter = new MessageRow(QString(), item->texts, true, true, showActions, list->viewport());
		meter->hide();
		meter->ensurePolished();
		for (QLabel *label : {meter->nicknameLabel(), meter->messageLabel(), meter->amountLabel(),
				      meter->timeLabel(), meter->goalLabel()})
			label->ensurePolished();
	}
	QSize size = meter->measure(item->texts, item->withMessage, item->withGoal);
	size.setHeight(size.height() + itemExtraHeight);
	item->setSizeHint(size);
	return item;
}

MessageRow *MessageRows::make(QListWidgetItem *listItem)
{
	const auto *item = dynamic_cast<const RecordItem *>(listItem);
	if (!item)
		return nullptr;
	auto *row =
		new MessageRow(item->id, item->texts, item->withMessage, item->withGoal, showActions, list->viewport());
	if (showActions) {
		// Clicks come from the event loop, never while the MessageList holding both goes.
		QObject::connect(row, &MessageRow::moderationRequested, row,
				 [this](const QString &id, bool accept) { send(id, accept); });
		if (sent.contains(item->id))
			row->showAsSent(true);
	}
	row->adjustSize();
	return row;
}

std::optional<QString> MessageRows::firstToModerate() const
{
	// Stops at the first record not sent: it looks at no more items than there are sent records, and one.
	for (int row = 0; row < list->count(); ++row) {
		const auto *item = dynamic_cast<const RecordItem *>(list->item(row));
		if (item && !sent.contains(item->id))
			return item->id;
	}
	return std::nullopt;
}

void MessageRows::send(const QString &id, bool accept)
{
	if (sent.contains(id)) {
		plugin_log(LOG_DEBUG, "Vellora: Message %s was already sent: not sent again", id.toUtf8().constData());
		return;
	}
	sent.insert(id);
	showSentState(id);
	moderate(id, accept);
}

void MessageRows::allowAgain(const QString &id)
{
	if (!sent.remove(id))
		return;
	showSentState(id);
}

void MessageRows::forgetSentNotShown()
{
	if (sent.isEmpty())
		return;
	QSet<QString> shown;
	for (int row = 0; row < list->count(); ++row) {
		const auto *item = dynamic_cast<const RecordItem *>(list->item(row));
		if (item && sent.contains(item->id))
			shown.insert(item->id);
	}
	sent = shown;
}

void MessageRows::forgetAllSent()
{
	sent.clear();
}

void MessageRows::showSentState(const QString &id)
{
	// Only rows near sight have widgets, so this looks at a screenful or a few, however long the list.
	const bool isSent = sent.contains(id);
	const QObjectList children = list->viewport()->children();
	for (QObject *child : children) {
		// The measuring row stands for no record (a record's id may be empty).
		auto *row = qobject_cast<MessageRow *>(child);
		if (row && row != meter && row->messageId() == id)
			row->showAsSent(isSent);
	}
}
