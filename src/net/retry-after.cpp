#include "net/retry-after.hpp"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace {

QDateTime httpDate(const QString &text)
{
	// IMF-fixdate, then the obsolete RFC 850 and asctime forms, which recipients must still accept. The day
	// name is left out of the parse: it adds nothing, and Qt refuses a two-digit year's date whose day name
	// does not match the 19xx it reads.
	struct Form {
		const char *format;
		bool twoDigitYear;
	};
	static const Form forms[] = {{"dd MMM yyyy HH:mm:ss 'GMT'", false},
				     {"dd-MMM-yy HH:mm:ss 'GMT'", true},
				     {"MMM d HH:mm:ss yyyy", false}};
	const QString simplified = text.simplified();
	const int afterDayName = simplified.indexOf(QLatin1Char(' '));
	if (afterDayName < 0)
		return QDateTime();
	const QString rest = simplified.mid(afterDayName + 1);
	for (const Form &form : forms) {
		QDateTime date = QLocale::c().toDateTime(rest, QLatin1String(form.format));
		if (!date.isValid())
			continue;
		date.setTimeZone(QTimeZone::utc());
		// Qt reads a two-digit year as 19xx; RFC 9110 §5.6.7 places it in this century unless that is
		// more than 50 years ahead, which a wait never is.
		if (form.twoDigitYear && date.date().year() < 2000)
			date = date.addYears(100);
		return date;
	}
	return QDateTime();
}

} // namespace

int retryAfterSeconds(const QByteArray &value, const QDateTime &now, int maxSeconds)
{
	const QByteArray trimmed = value.trimmed();
	if (trimmed.isEmpty())
		return -1;
	if (std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
		// Digits beyond what a qint64 holds still mean "a long time".
		bool fits = false;
		const qint64 seconds = trimmed.toLongLong(&fits);
		return fits ? static_cast<int>(std::min<qint64>(seconds, maxSeconds)) : maxSeconds;
	}
	const QDateTime date = httpDate(QString::fromLatin1(trimmed));
	if (!date.isValid())
		return -1;
	const qint64 seconds = now.secsTo(date);
	return static_cast<int>(std::clamp<qint64>(seconds, 0, maxSeconds));
}
