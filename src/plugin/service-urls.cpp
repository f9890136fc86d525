/*
 * Gives out the service's two base addresses, fixed at build time by the VELLORA_OAUTH_BASE_URL
 * and VELLORA_API_BASE_URL macros.
 */
#include "plugin/plugin-constants.hpp"

static const QString oauthBase = QStringLiteral(VELLORA_OAUTH_BASE_URL);
static const QString apiBase = QStringLiteral(VELLORA_API_BASE_URL);

const QString &oauthBaseUrl()
{
	return oauthBase;
}

const QString &apiBaseUrl()
{
	return apiBase;
}
