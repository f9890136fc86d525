/*
 * Implements each ApiClient operation as one request through startRequest: a method, a path, an
 * optional JSON body, and a handler run on the user-interface thread. Reads are gated by
 * pollMayStart and tagged with their Poll, so only one of a kind is on its way at a time; the
 * streamer's changes go out without that gate. A failure goes to handleError with the token the
 * request carried, and a success emits a signal. List bodies are parsed on the worker through
 * fetchList, and the update check is tagged ReplyOf::Plugin so a login change does not drop its
 * reply.
 */
#include "net/api-client.hpp"
#include "net/json-reply.hpp"
#include "net/transfer-runner.hpp"
#include "net/update-document.hpp"
#include "base/plugin-constants.hpp"
#include "base/service-urls.hpp"
#include "base/plugin-log.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {
// Wraps one member in a JSON object and serializes it indented, e.g. ("enabled", true) gives an
// object holding "enabled": true, spread over lines.
QByteArray indentedBody(const QString &member, const QJsonValue &value)
{
	QJsonObject object;
	object.insert(member, value);
	return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// On the worker: a list reply's records; its body is let go of, so that it is not copied on to the
// user-interface thread.
QList<DonationMessage> readRecordsOnWorker(HttpResponse &response)
{
	// A failed reply yields no records; the handler on the user-interface thread checks success
	// again and reports the error there.
	if (!isSuccess(response))
		return {};
	QList<DonationMessage> records = readEnvelopedList(response.body);
	response.body = QByteArray();
	return records;
}
} // namespace

void ApiClient::fetchUserInfo()
{
	// Skipped, with no signal at all, while a user-info read is on its way or the service asked
	// reads of this kind to wait.
	if (!pollMayStart(Poll::UserInfo))
		return;
	const QString path = QStringLiteral("/v1/me");
	plugin_log(LOG_INFO, "Vellora: Fetching user info from %s", (apiBaseUrl() + path).toUtf8().constData());
	startRequest(
		QStringLiteral("GET"), path, QByteArray(),
		[this](const HttpResponse &response, const QString &sentToken) {
			if (!isSuccess(response)) {
				plugin_log(LOG_WARNING, "Vellora: fetchUserInfo failed: %s",
					   response.error.toUtf8().constData());
				handleError(response, sentToken);
				return;
			}
			// Only the first kLoggedBodyExcerptBytes of the body reach the log.
			plugin_log(LOG_DEBUG, "Vellora: User info response: %s",
				   response.body.left(kLoggedBodyExcerptBytes).constData());
			// A missing or non-string "name" reads as empty, and then no signal goes out.
			const QString name = readEnvelopedObject(response.body).value(QLatin1String("name")).toString();
			plugin_log(LOG_INFO, "Vellora: Parsed username: '%s'", name.toUtf8().constData());
			if (name.isEmpty()) {
				plugin_log(LOG_WARNING, "Vellora: Username is empty in response");
				return;
			}
			Q_EMIT userInfoReceived(name);
		},
		Poll::UserInfo);
}

void ApiClient::fetchModerationStatus()
{
	// When skipped, the dock keeps the status it last showed.
	if (!pollMayStart(Poll::ModerationStatus))
		return;
	startRequest(
		QStringLiteral("GET"), QStringLiteral("/v1/moderation"), QByteArray(),
		[this](const HttpResponse &response, const QString &sentToken) {
			if (!isSuccess(response)) {
				handleError(response, sentToken);
				return;
			}
			// Only a JSON boolean counts: 1 or "true" read as false.
			const QJsonValue enabled = readEnvelopedObject(response.body).value(QLatin1String("enabled"));
			Q_EMIT moderationStatusReceived(enabled.isBool() && enabled.toBool());
		},
		Poll::ModerationStatus);
}

void ApiClient::setModerationStatus(bool enabled)
{
	// Not gated as a poll: the change goes out even while a status read waits or is on its way.
	startRequest(QStringLiteral("PATCH"), QStringLiteral("/v1/moderation"),
		     indentedBody(QStringLiteral("enabled"), enabled),
		     [this, enabled](const HttpResponse &response, const QString &sentToken) {
			     if (!isSuccess(response)) {
				     handleError(response, sentToken);
				     return;
			     }
			     // The state announced is the value sent; the reply body is not read.
			     Q_EMIT moderationStatusReceived(enabled);
			     plugin_log(LOG_INFO, "Vellora: Moderation status set to %s",
					enabled ? "enabled" : "disabled");
		     });
}

void ApiClient::fetchList(const QString &path, Poll poll, std::function<void(const QList<DonationMessage> &)> announce)
{
	// A skipped list read emits nothing, so the dock keeps its last records.
	if (!pollMayStart(poll))
		return;
	// The service decides how many records a list holds, and a record's texts are the donors' own: a
	// large body is read on the worker, so that the user-interface thread only gets the records.
	const auto onWindowThread = [this, announce = std::move(announce)](const HttpResponse &response,
									   const QString &sentToken,
									   const QList<DonationMessage> &records) {
		if (!isSuccess(response)) {
			handleError(response, sentToken);
			return;
		}
		announce(records);
	};
	// readRecordsOnWorker runs on the worker, and onWindowThread gets its records together with
	// the response.
	startRequest<QList<DonationMessage>>(QStringLiteral("GET"), path, QByteArray(), readRecordsOnWorker,
					     onWindowThread, poll);
}

void ApiClient::fetchPendingMessages()
{
	// The list's path and its Poll kind; the records come back through pendingMessagesReceived.
	fetchList(QStringLiteral("/v1/moderation/moderate/pending-messages"), Poll::PendingMessages,
		  [this](const QList<DonationMessage> &records) { Q_EMIT pendingMessagesReceived(records); });
}

void ApiClient::fetchDonations()
{
	// The same for the donation list, emitted through donationsReceived.
	fetchList(QStringLiteral("/v1/donations"), Poll::Donations,
		  [this](const QList<DonationMessage> &records) { Q_EMIT donationsReceived(records); });
}

void ApiClient::moderateMessage(const QString &messageId, bool accept)
{
	// The identifier is one path segment: encoded, a "/" or ".." in it cannot reach another endpoint.
	const bool dotSegment = messageId == QLatin1String(".") || messageId == QLatin1String("..");
	// For example "a/b" becomes "a%2Fb"; a bare "." or ".." also gets its dots encoded ("%2E%2E"),
	// since dots are otherwise left as they are.
	const QString segment =
		QString::fromLatin1(QUrl::toPercentEncoding(messageId, QByteArray(), dotSegment ? "." : QByteArray()));
	const QString path = QStringLiteral("/v1/moderation/moderate/%1").arg(segment);
	const QByteArray body =
		indentedBody(QStringLiteral("action"), accept ? QStringLiteral("accept") : QStringLiteral("reject"));
	startRequest(QStringLiteral("PATCH"), path, body,
		     [this, messageId, accept](const HttpResponse &response, const QString &sentToken) {
			     if (!isSuccess(response)) {
				     handleError(response, sentToken);
				     // Emitted after apiError, so the dock can put the message back as waiting.
				     Q_EMIT moderationFailed(messageId);
				     return;
			     }
			     plugin_log(LOG_INFO, "Vellora: Message %s %s", messageId.toUtf8().constData(),
					accept ? "accepted" : "rejected");
			     // The pending list is read again: at once, or as soon as a pending read already
			     // on its way has answered.
			     pollAgain(Poll::PendingMessages);
		     });
}

void ApiClient::skipCurrentDonation()
{
	// The body is an empty JSON object.
	startRequest(QStringLiteral("POST"), QStringLiteral("/v1/donations/queue/skip"), QByteArrayLiteral("{}"),
		     [this](const HttpResponse &response, const QString &sentToken) {
			     if (!isSuccess(response)) {
				     handleError(response, sentToken);
				     return;
			     }
			     plugin_log(LOG_INFO, "Vellora: Donation skipped");
		     });
}

void ApiClient::checkForUpdates()
{
	plugin_log(LOG_INFO, "Vellora: Checking for updates...");
	// The version document concerns the plugin, not the account: its reply counts whatever the login did
	// meanwhile, and it is no poll.
	startRequest(
		QStringLiteral("GET"), QStringLiteral("/extensions/details/obs"), QByteArray(),
		[this](const HttpResponse &response, const QString &) {
			// The sent token is ignored and handleError is not called: a failed update check never
			// starts a refresh and emits no apiError, it only logs.
			if (!isSuccess(response)) {
				plugin_log(LOG_WARNING, "Vellora: Update check failed: %s",
					   response.error.toUtf8().constData());
				return;
			}
			const UpdateDocument document = readUpdateDocument(response.body);
			if (document.version.isEmpty()) {
				plugin_log(LOG_WARNING, "Vellora: No version in update response");
				return;
			}
			plugin_log(LOG_INFO, "Vellora: Current version: %s, Latest: %s", kPluginVersion,
				   document.version.toUtf8().constData());
			// Emitted only when readUpdateDocument judged the service's version newer; the
			// download address is passed on as read.
			if (document.newer)
				Q_EMIT updateAvailable(document.version, document.downloadUrl);
		},
		Poll::None, ReplyOf::Plugin);
}
