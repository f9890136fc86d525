#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

// The widget of one row of a dock list: a record's nickname, message, amount, time and goal, and in the
// waiting list its ✓ and ✗. Every text is shown as plain text. A row without a message or a goal has no
// label for it, and a row of the donations list has no buttons.
class MessageRow : public QWidget {
	Q_OBJECT

public:
	// What the labels show, made once per record (see MessageRows).
	struct Texts {
		QString nickname;
		QString message;
		QString amount;
		QString time;
		QString goal;
	};

	// withActions adds ✓ and ✗, which ask for the record's change through moderationRequested.
	MessageRow(const QString &messageId, const Texts &texts, bool withMessage, bool withGoal, bool withActions,
		   QWidget *parent = nullptr);

	const QString &messageId() const { return id; }
	QLabel *nicknameLabel() const { return nickname; }
	// Null in a row without a message.
	QLabel *messageLabel() const { return message; }
	QLabel *amountLabel() const { return amount; }
	QLabel *timeLabel() const { return time; }
	// Null in a row without a goal.
	QLabel *goalLabel() const { return goal; }
	// Null in a row without actions.
	QPushButton *acceptButton() const { return accept; }
	QPushButton *rejectButton() const { return reject; }

	// A sent row is dimmed and its ✓ and ✗ are disabled; false gives it its waiting look back.
	void showAsSent(bool sent);

	// For the hidden row that measures the others (built with a message and a goal): shows these texts,
	// hiding the message and goal labels when the record has none, and returns the row's size hint, which
	// is that of a row built for the record.
	QSize measure(const Texts &texts, bool withMessage, bool withGoal);

Q_SIGNALS:
	// The row's ✓ (accept) or ✗ (reject) was clicked.
	void moderationRequested(const QString &messageId, bool accept);

private:
	const QString id;
	QLabel *nickname = nullptr;
	QLabel *message = nullptr;
	QLabel *amount = nullptr;
	QLabel *time = nullptr;
	QLabel *goal = nullptr;
	QHBoxLayout *details = nullptr;
	QPushButton *accept = nullptr;
	QPushButton *reject = nullptr;
};
