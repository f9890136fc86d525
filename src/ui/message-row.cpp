#include "ui/message-row.hpp"
#include "ui/row-button.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVariant>
#include <QVBoxLayout>

namespace {
// How much of a sent row shows through: still readable, plainly not waiting any more.
constexpr qreal sentRowOpacity = 0.45;
// The property of a row with actions, and of its buttons, that names its record.
constexpr char rowIdProperty[] = "messageId";
} // namespace

MessageRow::MessageRow(const QString &messageId, const Texts &texts, bool withMessage, bool withGoal, bool withActions,
		       QWidget *parent)
    : QWidget(parent), id(messageId)
{
	auto *rowLayout = new QVBoxLayout(this);
	rowLayout->setContentsMargins(8, 6, 8, 6);
	rowLayout->setSpacing(4);

	// Every text here comes from the service: plain text, never markup (a rich label opens the files that
	// an <img> names, on the window's thread, to measure them).
	nickname = new QLabel(texts.nickname);
	nickname->setTextFormat(Qt::PlainText);
	nickname->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px;"));
	rowLayout->addWidget(nickname);

	if (withMessage) {
		message = new QLabel(texts.message);
		message->setTextFormat(Qt::PlainText);
		message->setWordWrap(true);
		message->setStyleSheet(QStringLiteral("color: #bdc3c7;"));
		rowLayout->addWidget(message);
	}

	details = new QHBoxLayout;
	details->setSpacing(8);
	amount = new QLabel(texts.amount);
	amount->setTextFormat(Qt::PlainText);
	amount->setStyleSheet(QStringLiteral("color: #27ae60; font-weight: bold;"));
	details->addWidget(amount);
	time = new QLabel(texts.time);
	time->setTextFormat(Qt::PlainText);
	time->setStyleSheet(QStringLiteral("color: gray; font-size: 11px;"));
	details->addWidget(time);
	if (withGoal) {
		goal = new QLabel(texts.goal);
		goal->setTextFormat(Qt::PlainText);
		goal->setStyleSheet(QStringLiteral("color: #3498db; font-size: 11px;"));
		details->addWidget(goal);
	}
	details->addStretch(0);

	if (withActions) {
		accept = new RowButton(QString::fromUtf8("\xE2\x9C\x93"), 28);
		// No padding of its own: the theme's button padding would leave a 28 x 28 button no room for its glyph.
		accept->setStyleSheet(
			QStringLiteral("background-color: #27ae60; color: white; font-weight: bold; padding: 0px;"));
		details->addWidget(accept);

		reject = new RowButton(QString::fromUtf8("\xE2\x9C\x97"), 28);
		reject->setStyleSheet(
			QStringLiteral("background-color: #c0392b; color: white; font-weight: bold; padding: 0px;"));
		details->addWidget(reject);

		setProperty(rowIdProperty, QVariant(id));
		accept->setProperty(rowIdProperty, QVariant(id));
		reject->setProperty(rowIdProperty, QVariant(id));
		connect(accept, &QPushButton::clicked, this, [this]() { Q_EMIT moderationRequested(id, true); });
		connect(reject, &QPushButton::clicked, this, [this]() { Q_EMIT moderationRequested(id, false); });
	}
	// The details join the row last: their widgets become the row's children in the order they sit in.
	rowLayout->addLayout(details, 0);
}

void MessageRow::showAsSent(bool sent)
{
	if (sent == (graphicsEffect() != nullptr))
		return;
	for (QPushButton *button : {accept, reject}) {
		if (button)
			button->setEnabled(!sent);
	}
	// An effect renders its row through a pixmap of its own: only the few sent rows pay for it. The row
	// owns its effect and deletes it when it is replaced by none.
	QGraphicsOpacityEffect *dimmed = nullptr;
	if (sent) {
		dimmed = new QGraphicsOpacityEffect(this);
		dimmed->setOpacity(sentRowOpacity);
	}
	setGraphicsEffect(dimmed);
}

QSize MessageRow::measure(const Texts &texts, bool withMessage, bool withGoal)
{
	nickname->setText(texts.nickname);
	if (message) {
		message->setText(texts.message);
		message->setVisible(withMessage);
	}
	amount->setText(texts.amount);
	time->setText(texts.time);
	if (goal) {
		goal->setText(texts.goal);
		goal->setVisible(withGoal);
	}
	// A hidden row's layouts are never activated, and a change inside the nested details row reaches only
	// the top layout: both are told, or the details row answers with its old size.
	details->invalidate();
	layout()->invalidate();
	return sizeHint();
}
