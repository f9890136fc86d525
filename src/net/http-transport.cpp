#include "net/http-transport.hpp"
#include "net/kept-handle.hpp"
#include "base/plugin-constants.hpp"
#include "base/plugin-log.hpp"

#include <QUrl>

#include <curl/curl.h>

#include <memory>

namespace {

struct CurlEasyDeleter {
	void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter {
	void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

bool stopNow(const StopCheck &shouldStop)
{
	return shouldStop && shouldStop();
}

// libcurl progress callback: a non-zero answer aborts the transfer.
int abortCheck(void *userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
	return stopNow(*static_cast<const StopCheck *>(userdata)) ? 1 : 0;
}

// libcurl header callback: keeps the final response's Retry-After (RFC 9110 §10.2.3). Each response's
// header block starts with its status line, so a redirect's own header is forgotten.
size_t readHeaderLine(char *data, size_t size, size_t count, void *userdata)
{
	const size_t length = size * count;
	auto *retryAfter = static_cast<QByteArray *>(userdata);
	const QByteArray line = QByteArray::fromRawData(data, static_cast<qsizetype>(length));
	static const QByteArray name = QByteArrayLiteral("retry-after:");
	if (line.startsWith("HTTP/"))
		retryAfter->clear();
	else if (line.size() > name.size() && line.left(name.size()).toLower() == name)
		*retryAfter = line.mid(name.size()).trimmed().left(64);
	return length;
}

// libcurl write callback: appends the chunk to the QByteArray behind userdata; refuses it (which ends the
// transfer) when the body would grow beyond kMaxResponseBodyBytes.
size_t writeResponseChunk(char *data, size_t size, size_t count, void *userdata)
{
	const size_t length = size * count;
	auto *received = static_cast<QByteArray *>(userdata);
	if (length > size_t(kMaxResponseBodyBytes - received->size()))
		return 0;
	received->append(data, static_cast<qsizetype>(length));
	return length;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
	return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

} // namespace

HttpResponse performHttpRequest(const QString &method, const QString &url, const QByteArray &body,
				const HttpHeaders &headers, RedirectRule redirects, const StopCheck &shouldStop,
				KeptHandle *kept)
{
	HttpResponse response;
	const QByteArray methodText = method.toUtf8();
	const QByteArray urlText = url.toUtf8();
	plugin_log(LOG_INFO, "Vellora HTTP: %s %s", methodText.constData(), urlText.constData());

	// A kept handle brings the connections its thread used before; otherwise the exchange has a handle of
	// its own, cleaned up (its connection closed) when it ends.
	std::unique_ptr<CURL, CurlEasyDeleter> ownHandle;
	std::unique_ptr<KeptHandle, void (*)(KeptHandle *)> keptInUse(nullptr,
								      [](KeptHandle *handle) { handle->release(); });
	CURL *curl = nullptr;
	if (kept) {
		curl = static_cast<CURL *>(kept->prepared());
		if (curl)
			keptInUse.reset(kept);
	} else {
		ownHandle.reset(curl_easy_init());
		curl = ownHandle.get();
	}
	if (!curl) {
		response.error = QStringLiteral("Failed to initialize curl");
		response.statusCode = -1;
		plugin_log(LOG_ERROR, "Vellora HTTP: Failed to initialize curl");
		return response;
	}

	QByteArray received;
	QByteArray retryAfter;
	const QByteArray userAgent = QByteArray("OBS-Vellora/") + kPluginVersion;
	curl_easy_setopt(curl, CURLOPT_URL, urlText.constData());
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeResponseChunk);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
	curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeaderLine);
	curl_easy_setopt(curl, CURLOPT_HEADERDATA, &retryAfter);
	curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
	// A redirect keeps the request's scheme, so credentials never go on over plain http; a form with
	// secrets is re-sent only within its origin, checked below, never by libcurl on its own.
	const QByteArray scheme = QUrl(url).scheme().toLower().toUtf8();
#if LIBCURL_VERSION_NUM >= 0x075500
	curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http");
#else
	curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, scheme == "https" ? CURLPROTO_HTTPS : CURLPROTO_HTTP);
#endif
	curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, redirects == RedirectRule::KeepScheme ? 1L : 0L);
	curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
	curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.constData());
	// Lets the caller abort a hanging transfer (the module, when it unloads).
	curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortCheck);
	curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &shouldStop);
	curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
	// libcurl's default signal-based name-resolution time-out is unsafe in a multi-threaded host.
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
	// A name that never resolves holds getaddrinfo, which nothing can interrupt: an aborted or timed-out
	// transfer leaves the resolver's thread to end on its own instead of waiting for it (seconds, as long as
	// the system resolver tries), so an unload is not held past its bound.
	curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
#endif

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
		curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());

	const int bodySize = static_cast<int>(body.size());
	if (method == QLatin1String("POST")) {
		// A POST is not idempotent (RFC 9110 §9.2.2): a token grant spends its refresh token, a skip skips an
		// alert. libcurl repeats a request whose reused connection closed before any answer, which could
		// apply a POST twice (a spent token sent again logs the streamer out): a POST has a connection of its
		// own, used once. The reads and the PATCHes (which set a state) keep theirs.
		curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
		curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
		curl_easy_setopt(curl, CURLOPT_POST, 1L);
		curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
		curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(bodySize));
		plugin_log(LOG_DEBUG, "Vellora HTTP: POST body size: %d bytes", bodySize);
	} else if (method == QLatin1String("PATCH")) {
		curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH");
		curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
		curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(bodySize));
		plugin_log(LOG_DEBUG, "Vellora HTTP: PATCH body size: %d bytes", bodySize);
	} else if (method == QLatin1String("GET")) {
		curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
	}

	plugin_log(LOG_DEBUG, "Vellora HTTP: Executing request...");
	CURLcode result = stopNow(shouldStop) ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(curl);
	// RFC 9110 §15.4.8 and §15.4.9: 307 and 308 repeat the same request at the new address.
	QUrl current(url);
	for (int hops = 0; result == CURLE_OK && redirects == RedirectRule::KeepOrigin && hops < 10; ++hops) {
		long status = 0;
		char *location = nullptr;
		curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
		curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
		if ((status != 307 && status != 308) || !location)
			break;
		const QUrl target = QUrl::fromEncoded(QByteArray(location));
		if (!sameOrigin(current, target)) {
			plugin_log(LOG_WARNING, "Vellora HTTP: Not following a redirect to another origin");
			break;
		}
		const QByteArray targetText = target.toEncoded();
		plugin_log(LOG_INFO, "Vellora HTTP: Redirected to %s", targetText.constData());
		current = target;
		received.clear();
		curl_easy_setopt(curl, CURLOPT_URL, targetText.constData());
		result = stopNow(shouldStop) ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(curl);
	}

	if (result == CURLE_OK) {
		long status = 0;
		curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
		response.statusCode = static_cast<int>(status);
		response.body = std::move(received);
		response.retryAfter = retryAfter;
		plugin_log(LOG_INFO, "Vellora HTTP: Response %ld, body size: %d bytes", status,
			   static_cast<int>(response.body.size()));
		if (status >= 400) {
			const QByteArray excerpt = response.body.left(kLoggedBodyExcerptBytes);
			plugin_log(LOG_WARNING, "Vellora HTTP: Error response body: %s", excerpt.constData());
		}
	} else if (result == CURLE_WRITE_ERROR) {
		// Only the body limit makes writeResponseChunk refuse a chunk.
		response.error = QStringLiteral("Response body larger than %1 MiB").arg(kMaxResponseBodyBytes >> 20);
		response.statusCode = -1;
		plugin_log(LOG_ERROR, "Vellora HTTP: Request failed: response body larger than %d MiB",
			   static_cast<int>(kMaxResponseBodyBytes >> 20));
	} else {
		response.error = QString::fromUtf8(curl_easy_strerror(result));
		response.statusCode = -1;
		plugin_log(LOG_ERROR, "Vellora HTTP: Request failed: %s (code %d)", curl_easy_strerror(result),
			   static_cast<int>(result));
	}
	return response;
}
