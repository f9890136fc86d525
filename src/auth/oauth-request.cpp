#include "auth/oauth-request.hpp"
#include "auth/oauth-pages.hpp"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace vellora {

OAuthCallback readOAuthCallback(const QByteArray &requestStart)
{
	static const QRegularExpression requestLine(QStringLiteral("GET ([^ ]+) HTTP"));
	const QRegularExpressionMatch match = requestLine.match(QString::fromUtf8(requestStart));
	OAuthCallback callback;
	if (!match.hasMatch())
		return callback;
	callback.isGet = true;

	// Fully decoded: a code may hold "/", "+" or "=" (RFC 6749 §A.11), which must reach the token
	// request as the service issued them.
	const QUrlQuery query(QUrl(QStringLiteral("http://localhost") + match.captured(1), QUrl::TolerantMode));
	callback.code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
	callback.state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
	callback.error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
	return callback;
}

QByteArray oauthResponse(const OAuthCallback &callback)
{
	QString page;
	if (!callback.error.isEmpty())
		page = oauthErrorPage(callback.error);
	else if (callback.code.isEmpty())
		page = oauthErrorPage(QStringLiteral("No code received"));
	else
		page = oauthSuccessPage();

	const QByteArray pageBytes = page.toUtf8();
	const QString head = QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
					    "Content-Length: %1\r\nConnection: close\r\n\r\n")
				     .arg(pageBytes.size());
	return head.toUtf8() + pageBytes;
}

} // namespace vellora
