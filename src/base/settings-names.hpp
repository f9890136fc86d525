#pragma once

#include <QString>

// Every piece of persisted window state lives in QSettings("Vellora", "OBSPlugin"); each user opens a
// short-lived QSettings with these two names.
extern const QString kSettingsOrganization;
extern const QString kSettingsApplication;
