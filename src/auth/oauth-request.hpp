#pragma once

#include <QByteArray>
#include <QString>

// What the loopback listener takes from the start of a connection (RFC 8252 §7.3).
struct OAuthCallback {
	// The bytes hold a GET request line; nothing else is answered.
	bool isGet = false;
	QString code;
	QString state;
	QString error;
};

OAuthCallback readOAuthCallback(const QByteArray &requestStart);

// The complete HTTP answer for the callback: the success page, or the error page with its text. A callback
// whose state the login does not (or no longer) expect gets the error page.
QByteArray oauthResponse(const OAuthCallback &callback, bool stateRefused = false);
