#include "ui/vellora-dock.hpp"
#include "net/api-client.hpp"
#include "plugin/plugin-log.hpp"
#include "ui/row-button.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Donors write these texts and the service sends them whole: a row shows a generous, fixed part, so that
// no text, however long, makes a row too costly to lay out. The record keeps the whole text.
constexpr int maxNicknameCharacters = 200;
constexpr int maxMessageCharacters = 2000;
// Amount, currency and goal name: short texts from the service, bounded like the nickname.
constexpr int maxDetailCharacters = 200;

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
} // namespace

void VelloraDock::insertMessageItem(QListWidget *list, int position, const DonationMessage &message, bool showActions)
{
	// Made in the list from the start: a widget moved into place later is styled a second time.
	auto *row = new QWidget(list->viewport());
	auto *rowLayout = new QVBoxLayout(row);
	rowLayout->setContentsMargins(8, 6, 8, 6);
	rowLayout->setSpacing(4);

	// Nickname and message come from donors: plain text, never markup.
	auto *nickname = new QLabel(shownText(message.nickname, maxNicknameCharacters));
	nickname->setTextFormat(Qt::PlainText);
	nickname->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px;"));
	rowLayout->addWidget(nickname);

	if (!message.message.isEmpty()) {
		auto *text = new QLabel(shownText(message.message, maxMessageCharacters));
		text->setTextFormat(Qt::PlainText);
		text->setWordWrap(true);
		text->setStyleSheet(QStringLiteral("color: #bdc3c7;"));
		rowLayout->addWidget(text);
	}

	auto *details = new QHBoxLayout;
	details->setSpacing(8);
	auto *amount = new QLabel(QStringLiteral("%1 %2").arg(shownText(message.amount, maxDetailCharacters),
							      shownText(message.currency, maxDetailCharacters)));
	amount->setStyleSheet(QStringLiteral("color: #27ae60; font-weight: bold;"));
	details->addWidget(amount);
	auto *time = new QLabel(message.createdAt.toString(QStringLiteral("dd.MM HH:mm")));
	time->setStyleSheet(QStringLiteral("color: gray; font-size: 11px;"));
	details->addWidget(time);
	if (!message.goal.isEmpty()) {
		auto *goal = new QLabel(QStringLiteral("| %1").arg(shownText(message.goal, maxDetailCharacters)));
		goal->setStyleSheet(QStringLiteral("color: #3498db; font-size: 11px;"));
		details->addWidget(goal);
	}
	details->addStretch(0);

	if (showActions) {
		auto *accept = new RowButton(QString::fromUtf8("\xE2\x9C\x93"), 28);
		// No padding of its own: the theme's button padding would leave a 28 x 28 button no room for its glyph.
		accept->setStyleSheet(
			QStringLiteral("background-color: #27ae60; color: white; font-weight: bold; padding: 0px;"));
		accept->setProperty("messageId", QVariant(message.id));
		connect(accept, &QPushButton::clicked, this,
			[this, message]() { apiClient->moderateMessage(message.id, true); });
		details->addWidget(accept);

		auto *reject = new RowButton(QString::fromUtf8("\xE2\x9C\x97"), 28);
		reject->setStyleSheet(
			QStringLiteral("background-color: #c0392b; color: white; font-weight: bold; padding: 0px;"));
		reject->setProperty("messageId", QVariant(message.id));
		connect(reject, &QPushButton::clicked, this,
			[this, message]() { apiClient->moderateMessage(message.id, false); });
		details->addWidget(reject);
	}
	rowLayout->addLayout(details, 0);

	row->adjustSize();
	auto *item = new QListWidgetItem;
	list->insertItem(position, item);
	QSize hint = row->sizeHint();
	hint.setHeight(hint.height() + 8);
	item->setSizeHint(hint);
	list->setItemWidget(item, row);
}
