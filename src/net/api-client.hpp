#pragma once

#include "net/access-token-source.hpp"
#include "net/donation-message.hpp"
#include "net/http-response.hpp"
#include "net/transfer-runner.hpp"
#include "base/service-urls.hpp"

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

	// Whose a reply is: the login's, dropped when that login has ended by the time it comes, or the plugin's
	// (the update check), handled whatever the login did meanwhile.
	enum class ReplyOf { Login, Plugin };
	// A request on its way, as the user-interface thread saw it when it went out.
	struct SentRequest {
		// The access token it carries, and the login session it belongs to.
		QString token;
		quint64 session = 0;
		Poll poll = Poll::None;
		ReplyOf replyOf = ReplyOf::Login;
	};
	// Runs on the user-interface thread with the response, the access token the request went out with, and
	// what its worker read of the body.
	template <typename Reply>
	using OnWindowThread = std::function<void(const HttpResponse &, const QString &sentToken, Reply)>;
	// The same for a request whose worker reads nothing: the handler reads the body itself.
	using OnWindowThreadOnly = std::function<void(const HttpResponse &, const QString &sentToken)>;

	// Starts a request whose worker reads nothing; onWindowThread gets its reply unless it is dropped.
	void startRequest(const QString &method, const QString &path, const QByteArray &body,
			  OnWindowThreadOnly onWindowThread, Poll poll = Poll::None, ReplyOf replyOf = ReplyOf::Login);
	// Starts a request whose worker reads the body into a Reply (readOnWorker) for onWindowThread.
	template <typename Reply>
	void startRequest(const QString &method, const QString &path, const QByteArray &body,
			  TransferRunner::ReadOnWorker<Reply> readOnWorker, OnWindowThread<Reply> onWindowThread,
			  Poll poll = Poll::None)
	{
		const SentRequest sent = requestGoesOut(poll, ReplyOf::Login);
		transfers.startReading<Reply>(this, method, apiBaseUrl() + path, body, buildHeaders(),
					      std::move(readOnWorker),
					      [this, sent, onWindowThread = std::move(onWindowThread)](
						      const HttpResponse &response, Reply reply) {
						      if (!replyArrived(sent, response))
							      return;
						      onWindowThread(response, sent.token, std::move(reply));
						      replyHandled(sent);
					      });
	}
	// On the user-interface thread, as a request goes out: what its reply will be checked against, and its
	// poll marked as on its way.
	SentRequest requestGoesOut(Poll poll, ReplyOf replyOf);
	// On the user-interface thread, as a reply arrives: its poll is no longer on its way; false (and a debug
	// line) when the reply belongs to a login that has ended since, which drops it.
	bool replyArrived(const SentRequest &sent, const HttpResponse &response);
	// After the reply's handler: a poll wanted again meanwhile goes out now.
	void replyHandled(const SentRequest &sent);

	// A list endpoint: the records are read from the body on the worker thread; announce emits them.
	void fetchList(const QString &path, Poll poll, std::function<void(const QList<DonationMessage> &)> announce);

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
