#pragma once

#include <QString>

// The service's two base addresses. The shipped module fixes them at build time (service-urls.cpp); a test
// executable links its own definitions instead, pointed at a local service.
const QString &oauthBaseUrl();
const QString &apiBaseUrl();
