#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Outcome of one blocking HTTP exchange.
struct HttpResponse {
	// Final HTTP status after redirects, or -1 when no transfer completed.
	int statusCode = 0;
	// Every body byte of the final response; empty when no transfer completed.
	QByteArray body;
	// Empty whenever a status was received; libcurl's text otherwise.
	QString error;
	// The final response's Retry-After header, as sent (a number of seconds or an HTTP date); empty when none.
	QByteArray retryAfter;
};

// The one rule for a successful exchange: a status from 200 to 299 and no transport error.
inline bool isSuccess(const HttpResponse &response)
{
	return response.statusCode >= 200 && response.statusCode <= 299 && response.error.isEmpty();
}

// How much of a body a log line quotes.
constexpr int kLoggedBodyExcerptBytes = 500;

// Header name to value; a map, so the headers go out ordered by name.
using HttpHeaders = QMap<QString, QString>;

// Which redirects a request follows. None leads from its scheme to another (an https request never goes on
// over plain http); a request whose body carries secrets follows none to another origin either, and then
// ends with the redirect's own status.
enum class RedirectRule { KeepScheme, KeepOrigin };
