#pragma once

#include <QDateTime>

// When each list the dock polls was last read well, and whether that is so long ago that its rows can no
// longer pass for current. A list counts from its last good read, or from when it began to be polled; a
// list that is not polled does not count.
class ListFreshness {
public:
	enum class List { Pending, Donations };
	// A moment on two clocks: a monotonic one for ages (it neither jumps with the time of day nor counts a
	// machine's sleep, so a resumed machine does not see its lists as stale before the first tick's reads
	// come back), and the time of day, to say when.
	struct Moment {
		qint64 monotonicMs = 0;
		QDateTime wall;
	};
	// Three ticks of the poll timer: one slow or lost answer is not yet a lost connection.
	static constexpr qint64 staleAfterMs = 15000;

	// Polling begins: the donations are polled from now, the waiting list once moderation is known on.
	void start(const Moment &now);
	// Polling ends: no list counts.
	void stop();
	// Whether the list is read at the ticks; a list that begins to be polled counts from now.
	void setPolled(List list, bool polled, const Moment &now);
	void readWell(List list, const Moment &now);
	// The earliest last good read (or start of polling) among the polled lists without a good read for
	// more than staleAfterMs before now; null when every polled list is current.
	QDateTime staleSince(const Moment &now) const;

private:
	struct Reads {
		bool polled = false;
		Moment since;
	};
	Reads &of(List list);

	Reads pending;
	Reads donations;
};
