#include "net/api-client.hpp"
#include "net/retry-after.hpp"
#include "net/transfer-runner.hpp"
#include "base/plugin-constants.hpp"
#include "base/service-urls.hpp"
#include "base/plugin-log.hpp"

#include <obs.h>

namespace {
unsigned bitOf(int poll)
{
	return 1u << poll;
}

// The longest a service's Retry-After keeps a kind of read away: a stream goes on, and a wrong date (or a
// clock far off) must not silence a list for the rest of it.
constexpr int maxRetryAfterSeconds = 600;
} // namespace

ApiClient::ApiClient(TransferRunner &transfers, const AccessTokenSource *tokens, QObject *parent)
    : QObject(parent), transfers(transfers), tokens(tokens)
{
}

void ApiClient::setUnauthorizedHandler(std::function<void()> handler)
{
	unauthorized = std::move(handler);
}

HttpHeaders ApiClient::buildHeaders() const
{
	const char *hostVersion = obs_get_version_string();
	const QString platformVersion = hostVersion ? QString::fromUtf8(hostVersion) : QString();

	HttpHeaders headers;
	headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
	headers.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
	headers.insert(QStringLiteral("X-VELLORA-PLATFORM"), kPlatformName);
	headers.insert(QStringLiteral("X-VELLORA-PLATFORM-VERSION"), platformVersion);
	headers.insert(QStringLiteral("X-VELLORA-PLATFORM-PLUGIN-VERSION"), QString::fromLatin1(kPluginVersion));
	headers.insert(QStringLiteral("User-Agent"), QStringLiteral("OBS/%1").arg(platformVersion));
	// The expiry is not consulted: only the service's 401 starts a refresh.
	const QString token = tokens->accessToken();
	if (!token.isEmpty())
		headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer %1").arg(token));
	return headers;
}

ApiClient::SentRequest ApiClient::requestGoesOut(Poll poll, ReplyOf replyOf)
{
	SentRequest sent;
	sent.token = tokens->accessToken();
	sent.session = tokens->loginSession();
	sent.poll = poll;
	sent.replyOf = replyOf;
	if (replyOf == ReplyOf::Login) {
		forgetPollsOfAnEndedLogin();
		pollsOnTheirWay |= poll == Poll::None ? 0 : bitOf(static_cast<int>(poll));
	}
	return sent;
}

bool ApiClient::replyArrived(const SentRequest &sent, const HttpResponse &response)
{
	if (sent.replyOf == ReplyOf::Plugin)
		return true;
	if (sent.session == pollsSession && sent.poll != Poll::None)
		pollsOnTheirWay &= ~bitOf(static_cast<int>(sent.poll));
	// A reply to a request of a login that has ended since (the streamer logged out, or a refusal did)
	// belongs to that login: its account's data must not reach a dock that shows no login, or another.
	if (tokens->loginSession() != sent.session) {
		plugin_log(LOG_DEBUG, "Vellora: Reply for an ended login dropped");
		return false;
	}
	if (sent.poll != Poll::None)
		pauseReadsIfAsked(sent.poll, response);
	return true;
}

void ApiClient::replyHandled(const SentRequest &sent)
{
	if (sent.poll != Poll::None)
		pollAnswered(sent.poll);
}

void ApiClient::startRequest(const QString &method, const QString &path, const QByteArray &body,
			     OnWindowThreadOnly onWindowThread, Poll poll, ReplyOf replyOf)
{
	const SentRequest sent = requestGoesOut(poll, replyOf);
	transfers.start(this, method, apiBaseUrl() + path, body, buildHeaders(),
			[this, sent, onWindowThread = std::move(onWindowThread)](const HttpResponse &response) {
				if (!replyArrived(sent, response))
					return;
				onWindowThread(response, sent.token);
				replyHandled(sent);
			});
}

void ApiClient::forgetPollsOfAnEndedLogin()
{
	const quint64 session = tokens->loginSession();
	if (session == pollsSession)
		return;
	pollsSession = session;
	pollsOnTheirWay = 0;
	pollsWantedAgain = 0;
	readsPausedUntil.fill(QDeadlineTimer());
}

void ApiClient::pauseReadsIfAsked(Poll poll, const HttpResponse &response)
{
	if (response.statusCode != 429 && response.statusCode != 503)
		return;
	const int seconds =
		retryAfterSeconds(response.retryAfter, QDateTime::currentDateTimeUtc(), maxRetryAfterSeconds);
	if (seconds <= 0)
		return;
	readsPausedUntil[static_cast<size_t>(poll)].setRemainingTime(qint64(seconds) * 1000);
	plugin_log(LOG_DEBUG, "Vellora: The service asked to wait %d s before the next read of its kind (%d)", seconds,
		   static_cast<int>(poll));
}

bool ApiClient::pollMayStart(Poll poll)
{
	forgetPollsOfAnEndedLogin();
	const QDeadlineTimer &paused = readsPausedUntil[static_cast<size_t>(poll)];
	if (!paused.hasExpired()) {
		plugin_log(
			LOG_DEBUG,
			"Vellora: Poll skipped: the service asked to wait %lld s more before a read of its kind (%d)",
			static_cast<long long>((paused.remainingTime() + 999) / 1000), static_cast<int>(poll));
		return false;
	}
	if (!(pollsOnTheirWay & bitOf(static_cast<int>(poll))))
		return true;
	plugin_log(LOG_DEBUG, "Vellora: Poll skipped: the last request of its kind (%d) is still on its way",
		   static_cast<int>(poll));
	return false;
}

void ApiClient::pollAgain(Poll poll)
{
	if (pollsOnTheirWay & bitOf(static_cast<int>(poll))) {
		pollsWantedAgain |= bitOf(static_cast<int>(poll));
		return;
	}
	if (poll == Poll::PendingMessages)
		fetchPendingMessages();
}

void ApiClient::pollAnswered(Poll poll)
{
	const unsigned bit = bitOf(static_cast<int>(poll));
	if (!(pollsWantedAgain & bit))
		return;
	pollsWantedAgain &= ~bit;
	pollAgain(poll);
}

void ApiClient::handleError(const HttpResponse &response, const QString &sentToken)
{
	// A 401 for a token that a refresh has already replaced needs no refresh of its own: with rotating
	// refresh tokens it would only spend the new one.
	if (response.statusCode == 401 && sentToken == tokens->accessToken() && unauthorized)
		unauthorized();
	Q_EMIT apiError(QStringLiteral("HTTP %1: %2").arg(response.statusCode).arg(response.error));
}
