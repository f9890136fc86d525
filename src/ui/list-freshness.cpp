#include "ui/list-freshness.hpp"

void ListFreshness::start(const QDateTime &now)
{
	stop();
	setPolled(List::Donations, true, now);
}

void ListFreshness::stop()
{
	pending = Reads();
	donations = Reads();
}

void ListFreshness::setPolled(List list, bool polled, const QDateTime &now)
{
	Reads &reads = of(list);
	if (polled && !reads.polled)
		reads.since = now;
	reads.polled = polled;
}

void ListFreshness::readWell(List list, const QDateTime &now)
{
	of(list).since = now;
}

QDateTime ListFreshness::staleSince(const QDateTime &now) const
{
	QDateTime earliest;
	for (const Reads *reads : {&pending, &donations}) {
		if (!reads->polled || reads->since.msecsTo(now) <= staleAfterMs)
			continue;
		if (earliest.isNull() || reads->since < earliest)
			earliest = reads->since;
	}
	return earliest;
}

ListFreshness::Reads &ListFreshness::of(List list)
{
	return list == List::Pending ? pending : donations;
}
