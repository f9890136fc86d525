/*
 * Reads the token endpoint's JSON answer into a TokenResponse. It also makes copies of answers and
 * request forms that are safe to log, with each secret value replaced by "***".
 */
#include "auth/token-response.hpp"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
const QString masked = QStringLiteral("***");
}

TokenResponse readTokenResponse(const QByteArray &body)
{
	const QJsonDocument document = QJsonDocument::fromJson(body);
	const QJsonObject object = document.object();
	TokenResponse response;
	// A body that is not an object still gives empty tokens and an expiresIn of 0; isObject lets
	// the caller tell that case apart.
	response.isObject = document.isObject();
	response.accessToken = object.value(QLatin1String("access_token")).toString();
	response.refreshToken = object.value(QLatin1String("refresh_token")).toString();
	response.expiresIn = object.value(QLatin1String("expires_in")).toInt();
	return response;
}

QByteArray maskedTokenResponse(const QByteArray &body)
{
	const QJsonDocument document = QJsonDocument::fromJson(body);
	if (!document.isObject())
		return QStringLiteral("<%1 bytes, not a JSON object>").arg(body.size()).toUtf8();
	QJsonObject object = document.object();
	for (const char *key : {"access_token", "refresh_token", "id_token"}) {
		// Only members that are present get masked, so the log still shows which tokens came back.
		if (object.contains(QLatin1String(key)))
			object.insert(QLatin1String(key), masked);
	}
	return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray maskedTokenForm(const FormItems &form)
{
	QByteArray text;
	for (const auto &item : form) {
		const bool secret = item.first == QLatin1String("code") ||
				    item.first == QLatin1String("code_verifier") ||
				    item.first == QLatin1String("refresh_token");
		if (!text.isEmpty())
			text += '&';
		// A secret keeps its encoded name and "=", then gets "***" appended raw, so the log shows
		// code=*** rather than %2A escapes.
		text += secret ? formEncode({{item.first, QString()}}) + masked.toUtf8() : formEncode({item});
	}
	return text;
}
