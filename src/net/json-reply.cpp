/*
 * Parses a reply body, unwrapping a top-level "data" member when the document has one; the list
 * reader turns each array element into a DonationMessage.
 */
#include "net/json-reply.hpp"

#include <QJsonArray>
#include <QJsonDocument>

QJsonObject readEnvelopedObject(const QByteArray &body)
{
	QJsonObject object = QJsonDocument::fromJson(body).object();
	// A "data" member that is not an object yields an empty object, as does an unparseable or
	// array body.
	if (object.contains(QLatin1String("data")))
		object = object.value(QLatin1String("data")).toObject();
	return object;
}

QList<DonationMessage> readEnvelopedList(const QByteArray &body)
{
	const QJsonDocument document = QJsonDocument::fromJson(body);
	const QJsonObject object = document.object();
	QJsonArray array;
	if (object.contains(QLatin1String("data")))
		array = object.value(QLatin1String("data")).toArray();
	else if (document.isArray())
		array = document.array();

	QList<DonationMessage> records;
	records.reserve(static_cast<int>(array.size()));
	for (const QJsonValue &element : array)
		records.append(DonationMessage::fromJson(element.toObject()));
	return records;
}
