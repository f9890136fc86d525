#pragma once

#include <QString>

// Module-wide constants, created when the library is loaded and read-only afterwards.
extern const QString kClientId;
extern const QString kScope;
extern const QString kPlatformName;
// The module's name and version, from the build's project() line.
extern const char kModuleName[];
extern const char kPluginVersion[];
