/*
 * Turns the service's version document into an UpdateDocument holding the version string, whether
 * it is strictly newer than this build, and this platform's download address with a fallback to
 * the general one. A missing or non-string version returns at once, with newer false and no
 * address.
 */
#include "net/update-document.hpp"
#include "base/plugin-constants.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVersionNumber>

namespace {
QString textOf(const QJsonObject &object, const char *key)
{
	const QJsonValue value = object.value(QLatin1String(key));
	return value.isString() ? value.toString() : QString();
}
} // namespace

UpdateDocument readUpdateDocument(const QByteArray &body)
{
	const QJsonObject object = QJsonDocument::fromJson(body).object();
	UpdateDocument document;
	document.version = textOf(object, "version");
	if (document.version.isEmpty())
		return document;

	// QVersionNumber reads the leading run of numbers: "1.2.0-beta" is 1.2.0, "v2" is empty and older
	// than everything.
	const QVersionNumber current = QVersionNumber::fromString(QLatin1String(kPluginVersion));
	// compare is positive only when the received version is higher, e.g. "1.3" against 1.2.0 gives
	// 1.3 > 1.2 at the second segment.
	document.newer = QVersionNumber::compare(QVersionNumber::fromString(document.version), current) > 0;

#if defined(_WIN32)
	const QString platformUrl = textOf(object, "download_url_windows");
#elif defined(__APPLE__)
	const QString platformUrl = textOf(object, "download_url_macos");
#else
	const QString platformUrl = textOf(object, "download_url_linux");
#endif
	document.downloadUrl = platformUrl.isEmpty() ? textOf(object, "download_url") : platformUrl;
	return document;
}
