/*
 * Defines the two names every QSettings user opens for persisted state.
 */
#include "base/settings-names.hpp"

const QString kSettingsOrganization = QStringLiteral("Vellora");
const QString kSettingsApplication = QStringLiteral("OBSPlugin");
