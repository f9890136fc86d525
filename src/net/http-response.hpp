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
};

// Header name to value; a map, so the headers go out ordered by name.
using HttpHeaders = QMap<QString, QString>;
