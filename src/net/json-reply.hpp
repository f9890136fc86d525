#pragma once

#include "net/donation-message.hpp"

#include <QByteArray>
#include <QJsonObject>

// The reply's object, or the object inside its "data" member when it has one. Anything that is not an
// object reads as an empty object.
QJsonObject readEnvelopedObject(const QByteArray &body);

// The reply's records: the array in "data", or the document itself when it is an array; one record per
// element, in order.
QList<DonationMessage> readEnvelopedList(const QByteArray &body);
