#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

class QJsonObject;

// One donation, or one message waiting for moderation, as the service reports it.
struct DonationMessage {
	QString id;
	QString nickname;
	QString message;
	QString amount;
	QString currency;
	QString paymentMethod;
	QString goal;
	QDateTime createdAt;

	// Lenient: a missing or ill-typed member leaves its field at the default.
	static DonationMessage fromJson(const QJsonObject &json);
};

Q_DECLARE_METATYPE(DonationMessage)
