#pragma once

#include "net/donation-message.hpp"

#include <QList>

// How to turn the rows shown for one list of records into the rows for another: which rows to remove
// (positions in the old list, ascending) and which records to build (positions in the new list,
// ascending). Rows of records that stay, in the same order, are kept.
struct RowPlan {
	QList<int> removals;
	QList<int> insertions;
	// How many shown rows were compared with a record: what the plan cost, for the debug log. At most
	// one a record and one a shown row, unless unequal records share a key.
	qint64 comparisons = 0;
	bool unchanged() const { return removals.isEmpty() && insertions.isEmpty(); }
};

RowPlan planRows(const QList<DonationMessage> &shown, const QList<DonationMessage> &records);
