/*
 * Checks the service's version document without the login bookkeeping: it builds the address and
 * headers itself and starts a GET through TransferRunner::start, so the reply is neither matched
 * to a login session nor counted as a poll. A failed request, or a document without a version,
 * only logs; a newer version emits updateAvailable.
 */
#include "net/api-client.hpp"
#include "net/transfer-runner.hpp"
#include "net/update-document.hpp"
#include "plugin/plugin-constants.hpp"
#include "plugin/plugin-log.hpp"

void ApiClient::checkForUpdates()
{
	const QString url = apiBaseUrl() + QStringLiteral("/extensions/details/obs");
	const HttpHeaders headers = buildHeaders();
	plugin_log(LOG_INFO, "Vellora: Checking for updates...");
	TransferRunner::start(this, QStringLiteral("GET"), url, QByteArray(), headers,
			      [this](const HttpResponse &response) {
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
				      if (document.newer)
					      Q_EMIT updateAvailable(document.version, document.downloadUrl);
			      });
}
