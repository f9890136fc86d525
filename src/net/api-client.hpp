#pragma once

#include "net/access-token-source.hpp"
#include "net/donation-message.hpp"
#include "net/http-response.hpp"
#include "net/transfer-runner.hpp"

#include <QDeadlineTimer>
#include <QObject>

#include <array>
#include <functional>

// The dock's one way to the Vellora REST API. Every operation starts one request and returns at once;
// the outcome comes back on the user-interface thread as a signal.
class ApiClient : public QObject {
	Q_OBJECT

public:
	// Its requests run on transfers and carry the access token of tokens; both must outlive it.
	ApiClient(TransferRunner &transfers, const AccessTokenSource *tokens, QObject *parent = nullptr);

	// Called on the user-interface thread when the service answered 401 to the access token still in use
	// (not to one that a refresh has replaced since the request went out): the login refreshes it then.
	void setUnauthorizedHandler(std::function<void()> handler);

	void fetchUserInfo();
	void fetchModerationStatus();
	void setModerationStatus(bool enabled);
	void fetchPendingMessages();
	void fetchDonations();
	void moderateMessage(const QString &messageId, bool accept);
	void skipCurrentDonation();
	void checkForUpdates();

Q_SIGNALS:
	void userInfoReceived(const QString &username);
	void moderationStatusReceived(bool enabled);
	void pendingMessagesReceived(const QList<DonationMessage> &messages);
	void donationsReceived(const QList<DonationMessage> &donations);
	void apiError(const QString &error);
	// A change of the message did not land (after apiError): the message waits as before.
	void moderationFailed(const QString &messageId);
	void updateAvailable(const QString &version, const QString &downloadUrl);

private:
	// Gets the response and the access token the request went out with.
	using ResponseHandler = std::function<void(const HttpResponse &, const QString &)>;

	// What the dock reads again and again. One request of a kind at a time: with a slow service, a poll
	// that finds the last one of its kind still on its way skips its turn instead of queueing behind it,
	// so no pile of stale requests builds up and none bursts out when the service recovers.
	enum class Poll { None, UserInfo, ModerationStatus, PendingMessages, Donations };
	// False (and a debug line) when a request of the kind is still on its way.
	bool pollMayStart(Poll poll);
	// After a change: the kind is read again, at once, or as soon as the request on its way has answered
	// (which may have been sent before the change).
	void pollAgain(Poll poll);
	void pollAnswered(Poll poll);
	// A new login starts with no poll on its way: the last login's replies are dropped when they come.
	void forgetPollsOfAnEndedLogin();
	// A busy service (429 or 503 with Retry-After) is left alone by reads of that kind until it said; the
	// streamer's changes never wait for it.
	void pauseReadsIfAsked(Poll poll, const HttpResponse &response);

	HttpHeaders buildHeaders() const;
	// sentToken: the access token the failed request carried.
	void handleError(const HttpResponse &response, const QString &sentToken);
	void startRequest(const QString &method, const QString &path, const QByteArray &body, ResponseHandler handler,
			  TransferRunner::Reader reader = nullptr, Poll poll = Poll::None);
	// A list endpoint: the records are read from the body on the worker thread.
	void fetchList(const QString &path, Poll poll, void (ApiClient::*received)(const QList<DonationMessage> &));

	TransferRunner &transfers;
	const AccessTokenSource *tokens;
	std::function<void()> unauthorized;
	// One bit a kind, for the login session pollsSession.
	unsigned pollsOnTheirWay = 0;
	unsigned pollsWantedAgain = 0;
	quint64 pollsSession = 0;
	// Until when each kind of read waits, as the service asked; expired when it did not ask.
	std::array<QDeadlineTimer, 5> readsPausedUntil;
};
