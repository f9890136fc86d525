#pragma once

#include <QString>

// The page the browser shows after a successful redirect; it closes its tab after three seconds.
QString oauthSuccessPage();

// The page for a refused or incomplete redirect, with the error text as its paragraph.
QString oauthErrorPage(const QString &errorText);
