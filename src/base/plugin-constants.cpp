/*
 * Defines the module-wide constants: the OAuth client identifier, the space-separated scopes
 * requested at login, the platform name, and the build's module name and version.
 */
#include "base/plugin-constants.hpp"
#include "base/plugin-version.hpp"

const QString kClientId = QStringLiteral("5d3c9a10-7e42-4b8f-9c21-0a6e4f2b7d93");
const QString kScope = QStringLiteral(
	"user:read user:stream_status moderation:manage donates:queue:manage moderation:moderate donates:list");
const QString kPlatformName = QStringLiteral("OBS");
const char kModuleName[] = VELLORA_MODULE_NAME;
const char kPluginVersion[] = VELLORA_PLUGIN_VERSION;
