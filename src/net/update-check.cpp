/*
 * Asks the service for its version document and, when the version there is newer than this
 * plugin's, emits updateAvailable with that version and a download address. The GET goes out
 * through the transfer runner with the client's headers. Its handler runs later on the
 * user-interface thread. There it logs a failed transfer or a document without a version and
 * stops; otherwise it compares the two versions.
 */
#include "net/api-client.hpp"
#include "net/transfer-runner.hpp"
#include "plugin/plugin-constants.hpp"
#include "plugin/plugin-log.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVersionNumber>

namespace {
// Yields an empty string when the key is missing or holds a non-string, so a numeric "version"
// such as 2 reads as absent.
QString textOf(const QJsonObject &object, const char *key)
{
	const QJsonValue value = object.value(QLatin1String(key));
	return value.isString() ? value.toString() : QString();
}

// The platform's own address when the document names one, else the address for every platform.
QString chooseDownloadUrl(const QJsonObject &document)
{
#if defined(_WIN32)
	const QString platformUrl = textOf(document, "download_url_windows");
#elif defined(__APPLE__)
	const QString platformUrl = textOf(document, "download_url_macos");
#else
	const QString platformUrl = textOf(document, "download_url_linux");
#endif
	// A platform entry that is missing or not a string falls back to the general download_url,
	// which may itself be empty.
	return platformUrl.isEmpty() ? textOf(document, "download_url") : platformUrl;
}
} // namespace

void ApiClient::checkForUpdates()
{
	const QString url = vellora::apiBaseUrl() + QStringLiteral("/extensions/details/obs");
	const HttpHeaders headers = buildHeaders();
	plugin_log(LOG_INFO, "Vellora: Checking for updates...");
	vellora::TransferRunner::start(
		this, QStringLiteral("GET"), url, QByteArray(), headers, [this](const HttpResponse &response) {
			if (!isSuccess(response)) {
				plugin_log(LOG_WARNING, "Vellora: Update check failed: %s",
					   response.error.toUtf8().constData());
				return;
			}
			// A body that is not a JSON object gives an empty object, so it ends at the
			// missing-version warning below.
			const QJsonObject document = QJsonDocument::fromJson(response.body).object();
			const QString latest = textOf(document, "version");
			if (latest.isEmpty()) {
				plugin_log(LOG_WARNING, "Vellora: No version in update response");
				return;
			}
			plugin_log(LOG_INFO, "Vellora: Current version: %s, Latest: %s", vellora::kVersion,
				   latest.toUtf8().constData());
			const QVersionNumber current = QVersionNumber::fromString(vellora::kPluginVersion);
			// Equal or older versions stop here: latest "1.2.0" against a current 1.2.0 compares
			// as 0 and emits nothing.
			if (QVersionNumber::compare(QVersionNumber::fromString(latest), current) <= 0)
				return;
			Q_EMIT updateAvailable(latest, chooseDownloadUrl(document));
		});
}
