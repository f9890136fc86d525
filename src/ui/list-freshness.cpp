/*
 * Tracks, for the pending and donations lists, whether each is polled and since when it has gone
 * unread, and reports the oldest such moment once it passes staleAfterMs.
 */
#include "ui/list-freshness.hpp"

void ListFreshness::start(const Moment &now)
{
	stop();
	setPolled(List::Donations, true, now);
}

void ListFreshness::stop()
{
	pending = Reads();
	donations = Reads();
}

void ListFreshness::setPolled(List list, bool polled, const Moment &now)
{
	Reads &reads = of(list);
	// The clock restarts only when polling switches on, so repeated true calls keep the earlier
	// moment.
	if (polled && !reads.polled)
		reads.since = now;
	reads.polled = polled;
}

void ListFreshness::readWell(List list, const Moment &now)
{
	of(list).since = now;
}

QDateTime ListFreshness::staleSince(const Moment &now) const
{
	const Reads *stalest = nullptr;
	for (const Reads *reads : {&pending, &donations}) {
		// If staleAfterMs were 30000, a list read at 10000 ms would be stale at 40001 ms but not
		// at 40000.
		if (!reads->polled || now.monotonicMs - reads->since.monotonicMs <= staleAfterMs)
			continue;
		if (!stalest || reads->since.monotonicMs < stalest->since.monotonicMs)
			stalest = reads;
	}
	// An invalid QDateTime means no polled list is stale.
	return stalest ? stalest->since.wall : QDateTime();
}

ListFreshness::Reads &ListFreshness::of(List list)
{
	return list == List::Pending ? pending : donations;
}
