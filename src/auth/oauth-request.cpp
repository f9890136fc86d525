#include "auth/oauth-request.hpp"
#include "auth/oauth-pages.hpp"
#include "auth/form-encoding.hpp"

#include <QRegularExpression>

OAuthCallback readOAuthCallback(const QByteArray &requestStart)
{
	static const QRegularExpression requestLine(QStringLiteral("GET ([^ ]+) HTTP"));
	const QRegularExpressionMatch match = requestLine.match(QString::fromUtf8(requestStart));
	OAuthCallback callback;
	if (!match.hasMatch())
		return callback;
	callback.isGet = true;

	// The service adds its parameters to the redirect in the application/x-www-form-urlencoded format
	// (RFC 6749 §4.1.2, appendix B): read them the same way, so that a code holding "+", "/", "=" or
	// "%" (RFC 6749 §A.11) is exactly the one the service issued.
	const QByteArray target = match.captured(1).toUtf8();
	const int question = target.indexOf('?');
	const FormItems query = question < 0 ? FormItems() : formDecode(target.mid(question + 1).split('#').first());
	callback.code = formValue(query, QStringLiteral("code"));
	callback.state = formValue(query, QStringLiteral("state"));
	callback.error = formValue(query, QStringLiteral("error"));
	return callback;
}

QByteArray oauthResponse(const OAuthCallback &callback, bool stateRefused)
{
	QString page;
	if (!callback.error.isEmpty())
		page = oauthErrorPage(callback.error);
	else if (callback.code.isEmpty())
		page = oauthErrorPage(QStringLiteral("No code received"));
	else if (stateRefused)
		page = oauthErrorPage(QStringLiteral("State mismatch"));
	else
		page = oauthSuccessPage();

	const QByteArray pageBytes = page.toUtf8();
	const QString head = QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
					    "Content-Length: %1\r\nConnection: close\r\n\r\n")
				     .arg(pageBytes.size());
	return head.toUtf8() + pageBytes;
}
