/*
 * Builds both base addresses from build-time macros once, at load; the getters return references
 * to them.
 */
#include "base/service-urls.hpp"

namespace {
const QString oauthBase = QStringLiteral(VELLORA_OAUTH_BASE_URL);
const QString apiBase = QStringLiteral(VELLORA_API_BASE_URL);
} // namespace

const QString &oauthBaseUrl()
{
	return oauthBase;
}

const QString &apiBaseUrl()
{
	return apiBase;
}
