#pragma once

#include <functional>

class QObject;

// Runs a function once in the next event-loop turn, however often it is asked to before then. A zero timer
// runs after the events already queued, paint and input among them, so work split over turns leaves the
// window answering in between. The run is dropped when the receiver goes first; the receiver owns this
// object (usually as a member) and the function may use it.
class NextTurn {
public:
	NextTurn(QObject *receiver, std::function<void()> run);
	// Runs the receiver's member function.
	template <typename Receiver>
	NextTurn(Receiver *receiver, void (Receiver::*run)())
	    : NextTurn(receiver, [receiver, run]() { (receiver->*run)(); })
	{
	}

	// Asks for a run in the next turn, unless one is asked for already.
	void schedule();

private:
	QObject *receiver;
	std::function<void()> run;
	// A run is asked for and has not begun.
	bool pending = false;
};
