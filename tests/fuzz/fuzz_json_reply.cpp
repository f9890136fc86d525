// Service replies: the object and list read patterns, with the donation record parser behind them.
#include "fuzz-support.hpp"
#include "net/json-reply.hpp"

#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	silenceObsLog();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const QByteArray body(reinterpret_cast<const char *>(data), static_cast<int>(size));
	const QJsonObject object = readEnvelopedObject(body);
	(void)object.value(QLatin1String("name")).toString();
	const QList<DonationMessage> records = readEnvelopedList(body);
	for (const DonationMessage &record : records) {
		(void)record.createdAt.toString(QStringLiteral("dd.MM HH:mm"));
		(void)QStringLiteral("%1 %2").arg(record.amount, record.currency);
	}
	// One record per element of the list that was read.
	const QJsonDocument document = QJsonDocument::fromJson(body);
	if (document.isArray() && !document.object().contains(QLatin1String("data")))
		FUZZ_CHECK(records.size() == document.array().size());
	return 0;
}
