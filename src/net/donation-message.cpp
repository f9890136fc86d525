#include "net/donation-message.hpp"
#include "base/plugin-log.hpp"

#include <QJsonObject>
#include <QJsonValue>

namespace {
// The string content of a value; empty for every other JSON type.
QString textOf(const QJsonValue &value)
{
	return value.isString() ? value.toString() : QString();
}
} // namespace

DonationMessage DonationMessage::fromJson(const QJsonObject &json)
{
	DonationMessage record;
	record.id = textOf(json.value(QLatin1String("id")));
	record.nickname = textOf(json.value(QLatin1String("nickname")));

	const QJsonValue message = json.value(QLatin1String("message_content"));
	if (json.contains(QLatin1String("message_content")) && !message.isNull())
		record.message = textOf(message);

	plugin_log(LOG_DEBUG, "Vellora: Donation parsed - nick: %s, msg: '%s'", record.nickname.toUtf8().constData(),
		   record.message.toUtf8().constData());

	if (json.contains(QLatin1String("amount"))) {
		const QJsonValue amount = json.value(QLatin1String("amount"));
		// QString::number never uses the locale: always a full stop, no grouping.
		record.amount = amount.isDouble() ? QString::number(amount.toDouble(), 'f', 2) : textOf(amount);
	}
	record.currency = textOf(json.value(QLatin1String("currency")));
	record.paymentMethod = textOf(json.value(QLatin1String("payment_method")));

	if (json.contains(QLatin1String("goal"))) {
		const QJsonValue goal = json.value(QLatin1String("goal"));
		record.goal = goal.isObject() ? textOf(goal.toObject().value(QLatin1String("name"))) : textOf(goal);
	}

	// Keeps the zone of the text: rows show the time as the service wrote it.
	record.createdAt = QDateTime::fromString(textOf(json.value(QLatin1String("created_at"))), Qt::ISODate);
	return record;
}
