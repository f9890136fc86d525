#include "ui/row-plan.hpp"

#include <QHash>

#include <utility>

namespace {
// A text in a key: short texts whole; a long one (a donor may send megabytes) by its length and ends, so
// that a key costs the same whatever the record holds.
size_t hashText(const QString &text, size_t seed)
{
	constexpr int whole = 256;
	if (text.size() <= whole)
		return qHash(text, seed);
	seed = qHash(text.size(), seed);
	seed = qHash(QStringView(text).left(whole / 2), seed);
	return qHash(QStringView(text).right(whole / 2), seed);
}

// A number for finding a record's candidates among the shown ones: equal records have equal keys, and
// records with equal keys are compared in full. Made without building a string: a poll of a thousand
// records makes two thousand keys.
size_t rowKey(const DonationMessage &record)
{
	size_t key = 0;
	for (const QString *text : {&record.id, &record.nickname, &record.message, &record.amount, &record.currency,
				    &record.paymentMethod, &record.goal})
		key = hashText(*text, key);
	return qHash(record.createdAt.isValid() ? record.createdAt.toMSecsSinceEpoch() : -1, key);
}

// Two records whose rows look the same: every field equal, the time also in its zone.
bool sameRow(const DonationMessage &a, const DonationMessage &b)
{
	return a.id == b.id && a.nickname == b.nickname && a.message == b.message && a.amount == b.amount &&
	       a.currency == b.currency && a.paymentMethod == b.paymentMethod && a.goal == b.goal &&
	       a.createdAt.isValid() == b.createdAt.isValid() &&
	       (!a.createdAt.isValid() ||
		(a.createdAt == b.createdAt && a.createdAt.timeSpec() == b.createdAt.timeSpec() &&
		 a.createdAt.offsetFromUtc() == b.createdAt.offsetFromUtc()));
}
} // namespace

RowPlan planRows(const QList<DonationMessage> &shown, const QList<DonationMessage> &records)
{
	RowPlan plan;
	// The common reply: the same records in the same order.
	if (shown.size() == records.size()) {
		bool same = true;
		for (int i = 0; i < shown.size() && same; ++i) {
			++plan.comparisons;
			same = sameRow(shown.at(i), records.at(i));
		}
		if (same)
			return plan;
	}

	// Where each shown record sits, so that a record further down can be found at once; next is the first
	// candidate that the walk has not passed. A service may send one record many thousand times: each
	// key's candidates are walked once, not from their first for every record.
	struct Candidates {
		QList<int> positions;
		int next = 0;
	};
	QHash<size_t, Candidates> shownAt;
	shownAt.reserve(shown.size());
	for (int i = 0; i < shown.size(); ++i)
		shownAt[rowKey(shown.at(i))].positions.append(i);

	// Walk both lists in order: keep a matching row, drop shown rows that were skipped over, build the
	// rest. The rows kept appear in both lists in the same order.
	int old = 0;
	for (int i = 0; i < records.size(); ++i) {
		int match = -1;
		auto found = shownAt.find(rowKey(records.at(i)));
		if (found != shownAt.end()) {
			Candidates &candidates = found.value();
			// The walk only moves down the shown list: candidates above it are passed for good.
			while (candidates.next < candidates.positions.size() &&
			       candidates.positions.at(candidates.next) < old)
				++candidates.next;
			for (int c = candidates.next; c < candidates.positions.size(); ++c) {
				const int candidate = candidates.positions.at(c);
				++plan.comparisons;
				if (sameRow(shown.at(candidate), records.at(i))) {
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
