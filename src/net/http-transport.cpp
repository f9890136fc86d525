#include "net/http-transport.hpp"
#include "plugin/plugin-constants.hpp"
#include "plugin/plugin-log.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>

namespace {

std::atomic<bool> abortFlag{false};

struct CurlEasyDeleter {
	void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter {
	void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

int abortCheck(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
	return abortFlag.load() ? 1 : 0;
}

} // namespace

namespace vellora {

void setTransfersAborted(bool aborted)
{
	abortFlag.store(aborted);
}

bool transfersAborted()
{
	return abortFlag.load();
}

} // namespace vellora

size_t writeResponseChunk(char *data, size_t size, size_t count, void *userdata)
{
	const size_t length = size * count;
	static_cast<QByteArray *>(userdata)->append(data, static_cast<int>(length));
	return length;
}

HttpResponse performHttpRequest(const QString &method, const QString &url, const QByteArray &body,
				const HttpHeaders &headers)
{
	HttpResponse response;
	const QByteArray methodText = method.toUtf8();
	const QByteArray urlText = url.toUtf8();
	plugin_log(LOG_INFO, "Vellora HTTP: %s %s", methodText.constData(), urlText.constData());

	std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
	if (!curl) {
		response.error = QStringLiteral("Failed to initialize curl");
		response.statusCode = -1;
		plugin_log(LOG_ERROR, "Vellora HTTP: Failed to initialize curl");
		return response;
	}

	QByteArray received;
	const QByteArray userAgent = QStringLiteral("OBS-Vellora/%1").arg(vellora::kPluginVersion).toUtf8();
	curl_easy_setopt(curl.get(), CURLOPT_URL, urlText.constData());
	curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeResponseChunk);
	curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &received);
	curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
	curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
	curl_easy_setopt(curl.get(), CURLOPT_VERBOSE, 0L);
	curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, userAgent.constData());
	// Lets the module abort a hanging transfer when it unloads.
	curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, abortCheck);
	curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
	// libcurl's default signal-based name-resolution time-out is unsafe in a multi-threaded host.
	curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);

	std::unique_ptr<curl_slist, CurlSlistDeleter> headerList;
	for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
		const QByteArray line = QStringLiteral("%1: %2").arg(it.key(), it.value()).toUtf8();
		curl_slist *appended = curl_slist_append(headerList.get(), line.constData());
		if (appended) {
			(void)headerList.release();
			headerList.reset(appended);
		}
	}
	if (headerList)
		curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headerList.get());

	const int bodySize = static_cast<int>(body.size());
	if (method == QLatin1String("POST")) {
		curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
		curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.constData());
		curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(bodySize));
		plugin_log(LOG_DEBUG, "Vellora HTTP: POST body size: %d bytes", bodySize);
	} else if (method == QLatin1String("PATCH")) {
		curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "PATCH");
		curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.constData());
		curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(bodySize));
		plugin_log(LOG_DEBUG, "Vellora HTTP: PATCH body size: %d bytes", bodySize);
	} else if (method == QLatin1String("GET")) {
		curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
	}

	plugin_log(LOG_DEBUG, "Vellora HTTP: Executing request...");
	const CURLcode result = vellora::transfersAborted() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(curl.get());

	if (result == CURLE_OK) {
		long status = 0;
		curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
		response.statusCode = static_cast<int>(status);
		response.body = std::move(received);
		plugin_log(LOG_INFO, "Vellora HTTP: Response %ld, body size: %d bytes", status,
			   static_cast<int>(response.body.size()));
		if (status >= 400) {
			const QByteArray excerpt = response.body.left(500);
			plugin_log(LOG_WARNING, "Vellora HTTP: Error response body: %s", excerpt.constData());
		}
	} else {
		response.error = QString::fromUtf8(curl_easy_strerror(result));
		response.statusCode = -1;
		plugin_log(LOG_ERROR, "Vellora HTTP: Request failed: %s (code %d)", curl_easy_strerror(result),
			   static_cast<int>(result));
	}
	return response;
}
