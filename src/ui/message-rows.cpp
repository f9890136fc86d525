#include "ui/message-rows.hpp"
#include "base/plugin-log.hpp"
#include "ui/row-button.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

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
// How much of a sent row shows through: still readable, plainly not waiting any more.
constexpr qreal sentRowOpacity = 0.45;
// The row widget's property that names its record.
constexpr char rowIdProperty[] = "messageId";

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

// What a row's labels show, in their order; an empty message or goal has no label.
struct RowTexts {
	QString nickname;
	QString message;
	QString amount;
	QString time;
	QString goal;
};

// An item of a record, with the texts its row shows.
class RecordItem : public QListWidgetItem {
public:
	RecordItem(const DonationMessage &record, RowTexts texts)
	    : texts(std::move(texts)), id(record.id), withMessage(!record.message.isEmpty()),
	      withGoal(!record.goal.isEmpty())
	{
		setData(Qt::UserRole, QVariant::fromValue(record));
	}

	const RowTexts texts;
	const QString id;
	const bool withMessage;
	const bool withGoal;
};

RowTexts rowTexts(const DonationMessage &record)
{
	RowTexts texts;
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

QWidget *buildRow(QWidget *parent, const RowTexts &texts, bool withMessage, bool withGoal, bool showActions)
{
	auto *row = new QWidget(parent);
	auto *rowLayout = new QVBoxLayout(row);
	rowLayout->setContentsMargins(8, 6, 8, 6);
	rowLayout->setSpacing(4);

	// Every text here comes from the service: plain text, never markup (a rich label opens the files that
	// an <img> names, on the window's thread, to measure them).
	auto *nickname = new QLabel(texts.nickname);
	nickname->setTextFormat(Qt::PlainText);
	nickname->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px;"));
	rowLayout->addWidget(nickname);

	if (withMessage) {
		auto *text = new QLabel(texts.message);
		text->setTextFormat(Qt::PlainText);
		text->setWordWrap(true);
		text->setStyleSheet(QStringLiteral("color: #bdc3c7;"));
		rowLayout->addWidget(text);
	}

	auto *details = new QHBoxLayout;
	details->setSpacing(8);
	auto *amount = new QLabel(texts.amount);
	amount->setTextFormat(Qt::PlainText);
	amount->setStyleSheet(QStringLiteral("color: #27ae60; font-weight: bold;"));
	details->addWidget(amount);
	auto *time = new QLabel(texts.time);
	time->setTextFormat(Qt::PlainText);
	time->setStyleSheet(QStringLiteral("color: gray; font-size: 11px;"));
	details->addWidget(time);
	if (withGoal) {
		auto *goal = new QLabel(texts.goal);
		goal->setTextFormat(Qt::PlainText);
		goal->setStyleSheet(QStringLiteral("color: #3498db; font-size: 11px;"));
		details->addWidget(goal);
	}
	details->addStretch(0);

	if (showActions) {
		auto *accept = new RowButton(QString::fromUtf8("\xE2\x9C\x93"), 28);
		// No padding of its own: the theme's button padding would leave a 28 x 28 button no room for its glyph.
		accept->setStyleSheet(
			QStringLiteral("background-color: #27ae60; color: white; font-weight: bold; padding: 0px;"));
		details->addWidget(accept);

		auto *reject = new RowButton(QString::fromUtf8("\xE2\x9C\x97"), 28);
		reject->setStyleSheet(
			QStringLiteral("background-color: #c0392b; color: white; font-weight: bold; padding: 0px;"));
		details->addWidget(reject);
	}
	rowLayout->addLayout(details, 0);
	return row;
}

void showAsSent(QWidget *row, bool sent)
{
	if (sent == (row->graphicsEffect() != nullptr))
		return;
	const QList<QPushButton *> buttons = row->findChildren<QPushButton *>();
	for (QPushButton *button : buttons)
		button->setEnabled(!sent);
	// An effect renders its row through a pixmap of its own: only the few sent rows pay for it. The row
	// owns its effect and deletes it when it is replaced by none.
	QGraphicsOpacityEffect *dimmed = nullptr;
	if (sent) {
		dimmed = new QGraphicsOpacityEffect(row);
		dimmed->setOpacity(sentRowOpacity);
	}
	row->setGraphicsEffect(dimmed);
}
} // namespace

MessageRows::MessageRows(QListWidget *list, bool showActions, Moderate moderate)
    : list(list), showActions(showActions), moderate(std::move(moderate))
{
}

QListWidgetItem *MessageRows::newItem(const DonationMessage &record)
{
	auto *item = new RecordItem(record, rowTexts(record));
	const RowTexts &texts = item->texts;
	if (!meter) {
		meter = buildRow(list->viewport(), texts, true, true, showActions);
		meter->hide();
		meter->ensurePolished();
		meterLabels = meter->findChildren<QLabel *>();
		meterDetails = meter->layout()->itemAt(meter->layout()->count() - 1)->layout();
		for (QLabel *label : std::as_const(meterLabels))
			label->ensurePolished();
	}
	meterLabels.at(0)->setText(texts.nickname);
	meterLabels.at(1)->setText(texts.message);
	meterLabels.at(1)->setVisible(item->withMessage);
	meterLabels.at(2)->setText(texts.amount);
	meterLabels.at(3)->setText(texts.time);
	meterLabels.at(4)->setText(texts.goal);
	meterLabels.at(4)->setVisible(item->withGoal);
	// A hidden row's layouts are never activated, and a change inside the nested details row reaches only
	// the top layout: both are told, or the details row answers with its old size.
	meterDetails->invalidate();
	meter->layout()->invalidate();
	QSize size = meter->sizeHint();
	size.setHeight(size.height() + itemExtraHeight);
	item->setSizeHint(size);
	return item;
}

QWidget *MessageRows::make(QListWidgetItem *listItem)
{
	const auto *item = dynamic_cast<const RecordItem *>(listItem);
	if (!item)
		return nullptr;
	QWidget *row = buildRow(list->viewport(), item->texts, item->withMessage, item->withGoal, showActions);
	if (showActions) {
		const QList<QPushButton *> buttons = row->findChildren<QPushButton *>();
		const QString id = item->id;
		row->setProperty(rowIdProperty, QVariant(id));
		for (int i = 0; i < buttons.size(); ++i) {
			const bool accept = i == 0;
			buttons.at(i)->setProperty(rowIdProperty, QVariant(id));
			// Clicks come from the event loop, never while the MessageList holding both goes.
			QObject::connect(buttons.at(i), &QPushButton::clicked, buttons.at(i),
					 [this, id, accept]() { send(id, accept); });
		}
		if (sent.contains(id))
			showAsSent(row, true);
	}
	row->adjustSize();
	return row;
}

QListWidgetItem *MessageRows::firstItemToModerate() const
{
	// Stops at the first record not sent: it looks at no more items than there are sent records, and one.
	for (int row = 0; row < list->count(); ++row) {
		const auto *item = dynamic_cast<const RecordItem *>(list->item(row));
		if (item && !sent.contains(item->id))
			return list->item(row);
	}
	return nullptr;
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
		// The measuring row has no id (a record's id may be empty).
		auto *row = qobject_cast<QWidget *>(child);
		const QVariant rowId = row ? row->property(rowIdProperty) : QVariant();
		if (rowId.isValid() && rowId.toString() == id)
			showAsSent(row, isSent);
	}
}
