#include "ui/row-plan.hpp"

#include <QHash>

namespace vellora {

namespace {
// A text in a key: short texts whole; a long one (a donor may send megabytes) by its length and ends, so
// that a key costs the same whatever the record holds. Records with equal keys are compared in full.
QString keyPart(const QString &text)
{
	constexpr int whole = 256;
	if (text.size() <= whole)
		return text;
	return QString::number(text.size()) + QChar(0x1e) + text.left(whole / 2) + text.right(whole / 2);
}

QString rowKey(const DonationMessage &record)
{
	const QChar separator(0x1f);
	return keyPart(record.id) + separator + keyPart(record.nickname) + separator + keyPart(record.message) +
	       separator + keyPart(record.amount) + separator + keyPart(record.currency) + separator +
	       keyPart(record.paymentMethod) + separator + keyPart(record.goal) + separator +
	       (record.createdAt.isValid() ? record.createdAt.toString(Qt::ISODateWithMs) : QString());
}
} // namespace

bool sameRow(const DonationMessage &a, const DonationMessage &b)
{
	return a.id == b.id && a.nickname == b.nickname && a.message == b.message && a.amount == b.amount &&
	       a.currency == b.currency && a.paymentMethod == b.paymentMethod && a.goal == b.goal &&
	       a.createdAt.isValid() == b.createdAt.isValid() &&
	       (!a.createdAt.isValid() ||
		(a.createdAt == b.createdAt && a.createdAt.timeSpec() == b.createdAt.timeSpec() &&
		 a.createdAt.offsetFromUtc() == b.createdAt.offsetFromUtc()));
}

RowPlan planRows(const QList<DonationMessage> &shown, const QList<DonationMessage> &records)
{
	RowPlan plan;
	// The common reply: the same records in the same order.
	if (shown.size() == records.size()) {
		bool same = true;
		for (int i = 0; i < shown.size() && same; ++i)
			same = sameRow(shown.at(i), records.at(i));
		if (same)
			return plan;
	}

	// Where each shown record sits, so that a record further down can be found at once.
	QHash<QString, QList<int>> shownAt;
	QList<QString> shownKeys;
	shownKeys.reserve(shown.size());
	for (int i = 0; i < shown.size(); ++i) {
		shownKeys.append(rowKey(shown.at(i)));
		shownAt[shownKeys.last()].append(i);
	}

	// Walk both lists in order: keep a matching row, drop shown rows that were skipped over, build the
	// rest. The rows kept appear in both lists in the same order.
	int old = 0;
	for (int i = 0; i < records.size(); ++i) {
		const QString key = rowKey(records.at(i));
		int match = -1;
		auto found = shownAt.find(key);
		if (found != shownAt.end()) {
			for (const int candidate : qAsConst(found.value())) {
				if (candidate >= old && sameRow(shown.at(candidate), records.at(i))) {
					match = candidate;
					break;
				}
			}
		}
		if (match < 0) {
			plan.insertions.append(i);
			continue;
		}
		for (; old < match; ++old)
			plan.removals.append(old);
		old = match + 1;
	}
	for (; old < shown.size(); ++old)
		plan.removals.append(old);
	return plan;
}

} // namespace vellora
