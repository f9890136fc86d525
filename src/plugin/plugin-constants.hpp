#pragma once

#include <QString>

// Module-wide constants, created when the library is loaded and read-only afterwards.
extern const QString kClientId;
extern const QString kScope;
extern const QString kPlatformName;
// The module's name and version, from the build's project() line.
extern const char kModuleName[];
extern const char kPluginVersion[];

// The service's two base addresses. The shipped module fixes them at build time; a test executable
// links its own definitions instead, pointed at a local service.
const QString &oauthBaseUrl();
const QString &apiBaseUrl();
