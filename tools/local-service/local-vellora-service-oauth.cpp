// The OAuth 2.0 authorization server: the authorization page, the token endpoint and the secrets it issues.
#include "local-vellora-service.hpp"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Base64url without padding of the SHA-256 digest: its 32 bytes give the 43 characters that
// authorize asks of a code_challenge.
QString s256(const QString &verifier)
{
	const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
	return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// An application/x-www-form-urlencoded body or query read as standard servers read it (the WHATWG URL
// standard's parser): pairs split at "&", name and value at the first "=", "+" is a blank, each %hh a byte.
using Form = QHash<QString, QString>;

QString formDecodeComponent(QByteArray bytes)
{
	// "+" becomes a blank before percent-decoding, so "a+b%2Bc" reads as "a b+c" rather than "a b
	// c".
	bytes.replace('+', ' ');
	return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// Empty pairs such as the middle of "a=1&&b=2" are skipped, a pair with no "=" gives an empty
// value, and when a name repeats the first value wins.
Form parseForm(const QByteArray &text)
{
	Form form;
	for (const QByteArray &pair : text.split('&')) {
		if (pair.isEmpty())
			continue;
		const int equals = pair.indexOf('=');
		const QString name = formDecodeComponent(equals < 0 ? pair : pair.left(equals));
		if (!form.contains(name))
			form.insert(name, equals < 0 ? QString() : formDecodeComponent(pair.mid(equals + 1)));
	}
	return form;
}

QString formValue(const Form &form, const char *key)
{
	return form.value(QLatin1String(key));
}

// The WHATWG application/x-www-form-urlencoded serializer: "*-._" and alphanumerics stay, a blank becomes
// "+", every other byte %hh.
QByteArray formEncodeComponent(const QString &text)
{
	// "*" is kept out of the encoding and "~" forced into it, giving the serializer's set; blanks
	// come out as "%20" and are then turned into "+".
	QByteArray encoded = text.toUtf8().toPercentEncoding(QByteArrayLiteral("*"), QByteArrayLiteral("~"));
	return encoded.replace("%20", "+");
}

} // namespace

QString LocalVelloraService::clientId()
{
	return QStringLiteral("5d3c9a10-7e42-4b8f-9c21-0a6e4f2b7d93");
}

QString LocalVelloraService::scope()
{
	return QStringLiteral(
		"user:read user:stream_status moderation:manage donates:queue:manage moderation:moderate donates:list");
}

// RFC 6749 §4.1.1 and RFC 7636 §4.3: every parameter is checked before a code is issued.
LocalVelloraService::Answer LocalVelloraService::authorize(const Request &request)
{
	const int question = request.target.indexOf('?');
	const Form query = parseForm(question < 0 ? QByteArray() : request.target.mid(question + 1));
	const QString redirectUri = formValue(query, "redirect_uri");
	static const QRegularExpression loopback(QStringLiteral("^http://127\\.0\\.0\\.1:3808[0-4]/callback$"));
	if (!loopback.match(redirectUri).hasMatch())
		return {400, jsonError("invalid_request", QStringLiteral("redirect_uri")), {}};
	if (formValue(query, "client_id") != clientId())
		return {400, jsonError("unauthorized_client"), {}};

	const QString state = formValue(query, "state");
	// The remaining checks take the first failure in order: response type, the exact scope string,
	// then a non-empty state with a 43-character S256 challenge; such failures go back through the
	// redirect.
	QString problem;
	if (formValue(query, "response_type") != QLatin1String("code"))
		problem = QStringLiteral("unsupported_response_type");
	else if (formValue(query, "scope") != scope())
		problem = QStringLiteral("invalid_scope");
	else if (state.isEmpty() || formValue(query, "code_challenge").size() != 43 ||
		 formValue(query, "code_challenge_method") != QLatin1String("S256"))
		problem = QStringLiteral("invalid_request");

	// RFC 6749 §4.1.2: the parameters go onto the redirect URI in the form format (appendix B).
	QByteArray back;
	QMutexLocker lock(&mutex);
	if (!problem.isEmpty()) {
		back = "error=" + formEncodeComponent(problem);
	} else if (denyAuthorization) {
		back = "error=access_denied";
	} else {
		const QString code = newSecret("code");
		// The code remembers its challenge and redirect URI and starts unused, for token to check
		// on exchange.
		codes.insert(code, {formValue(query, "code_challenge"), redirectUri, false});
		back = "code=" + formEncodeComponent(code);
	}
	// state is echoed on every redirect, error ones included, and goes out empty when it was
	// missing.
	back += "&state=" + formEncodeComponent(state);
	return {302, QByteArray(), {"Location: " + redirectUri.toUtf8() + '?' + back}};
}

// RFC 6749 §4.1.3 and §6, RFC 7636 §4.6. Refresh tokens rotate: each one works once.
LocalVelloraService::Answer LocalVelloraService::token(const Request &request)
{
	const Form form = parseForm(request.body);
	if (!request.header("Content-Type").startsWith("application/x-www-form-urlencoded"))
		return {400, jsonError("invalid_request", QStringLiteral("content type")), {}};
	if (formValue(form, "client_id") != clientId())
		return {401, jsonError("invalid_client"), {}};

	// Every request past the content type and client checks counts towards its grant_type, even an
	// unsupported or failing one, which is what tokenGrantCount reports.
	QMutexLocker lock(&mutex);
	const QString grantType = formValue(form, "grant_type");
	grants[grantType] += 1;
	if (grantType == QLatin1String("authorization_code")) {
		auto it = codes.find(formValue(form, "code"));
		if (it == codes.end() || it->used)
			return {400, jsonError("invalid_grant", QStringLiteral("code")), {}};
		// The code is marked used before the redirect URI and verifier checks, so a failed
		// exchange still spends it and a retry gets invalid_grant for the code.
		it->used = true;
		if (it->redirectUri != formValue(form, "redirect_uri"))
			return {400, jsonError("invalid_grant", QStringLiteral("redirect_uri")), {}};
		if (s256(formValue(form, "code_verifier")) != it->challenge)
			return {400, jsonError("invalid_grant", QStringLiteral("code_verifier")), {}};
	} else if (grantType == QLatin1String("refresh_token")) {
		// remove gives false for a token that is not live, covering both unknown tokens and ones
		// already rotated out, and each such refusal is counted.
		if (!liveRefreshTokens.remove(formValue(form, "refresh_token"))) {
			refusedRefreshes += 1;
			return {400, jsonError("invalid_grant", QStringLiteral("refresh_token")), {}};
		}
	} else {
		return {400, jsonError("unsupported_grant_type"), {}};
	}

	// Both grant types end here with a fresh refresh token made live and a new access token, whose
	// expires_in comes from setExpiresInSeconds.
	const QString refresh = newSecret("rt");
	liveRefreshTokens.insert(refresh);
	const QJsonObject answer{{QStringLiteral("access_token"), issueAccessToken()},
				 {QStringLiteral("token_type"), QStringLiteral("Bearer")},
				 {QStringLiteral("expires_in"), expiresInSeconds},
				 {QStringLiteral("refresh_token"), refresh}};
	return {200, QJsonDocument(answer).toJson(QJsonDocument::Compact), {"Cache-Control: no-store"}};
}

QString LocalVelloraService::newSecret(const char *prefix)
{
	// The counter changes the hashed input on every call, so two secrets made in the same
	// millisecond still differ.
	const QByteArray random =
		QCryptographicHash::hash(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) +
						 QByteArray::number(++counter) + QByteArray::number(quintptr(this)),
					 QCryptographicHash::Sha256);
	QString secret;
	switch (secretStyle) {
	case SecretStyle::Hex:
		// The prefix, an underscore and the first 32 hex digits of the digest, e.g. "at_" followed
		// by 32 hex characters.
		secret = QStringLiteral("%1_%2").arg(QLatin1String(prefix),
						     QString::fromLatin1(random.toHex().left(32)));
		break;
	case SecretStyle::Base64:
		// 25 bytes always end in "=" padding; the fixed "+/" puts both of base64's own symbols in.
		secret = QStringLiteral("%1+/%2").arg(QLatin1String(prefix),
						      QString::fromLatin1(random.left(25).toBase64()));
		break;
	case SecretStyle::Reserved:
		// What a form reads specially: blanks, "+", "%hh" (decoded twice it changes), "&", "=", a lone "%".
		secret = QLatin1String(prefix) + QStringLiteral(" a+b%41c&d=e/f%") +
			 QString::fromLatin1(random.toHex().left(16));
		break;
	case SecretStyle::NonAscii:
		secret = QLatin1String(prefix) + QStringLiteral("_\u017C\u00F3\u0142w+") +
			 QString::fromLatin1(random.toHex().left(16));
		break;
	}
	// Every secret, in any style, is recorded in issue order for issuedSecrets.
	secrets.append(secret);
	return secret;
}

QString LocalVelloraService::issueAccessToken()
{
	const QString token = newSecret("at");
	// A lifetime of 0 or less stores 0, which accessTokenLive treats as never expiring; otherwise
	// the expiry is now plus the lifetime in milliseconds.
	accessTokens.insert(
		token, accessTokenLifetimeMs > 0 ? QDateTime::currentMSecsSinceEpoch() + accessTokenLifetimeMs : 0);
	return token;
}

bool LocalVelloraService::accessTokenLive(const QByteArray &authorization) const
{
	// The "Bearer " prefix is matched case-sensitively and its 7 characters are cut off before the
	// lookup.
	if (!authorization.startsWith("Bearer "))
		return false;
	auto it = accessTokens.constFind(QString::fromUtf8(authorization.mid(7)));
	if (it == accessTokens.constEnd())
		return false;
	// A token with expiry T is live strictly before T and refused from T on.
	return it.value() == 0 || QDateTime::currentMSecsSinceEpoch() < it.value();
}
