// Test executables link this instead of the shipped addresses, so each can point its own copy of the
// code at a local service.
#include "base/service-urls.hpp"
#include "test-support.hpp"

namespace {
QString oauthBase = QStringLiteral("http://127.0.0.1:9/oauth");
QString apiBase = QStringLiteral("http://127.0.0.1:9");
} // namespace

const QString &oauthBaseUrl()
{
	return oauthBase;
}

const QString &apiBaseUrl()
{
	return apiBase;
}

void pointServiceAt(const QString &oauthBaseUrl, const QString &apiBaseUrl)
{
	oauthBase = oauthBaseUrl;
	apiBase = apiBaseUrl;
}
