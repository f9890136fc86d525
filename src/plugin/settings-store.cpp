/*
 * Defines the organization and application names that the plugin's QSettings objects are opened
 * with.
 */
#include "plugin/settings-store.hpp"

namespace vellora {

const QString kSettingsOrganization = QStringLiteral("Vellora");
const QString kSettingsApplication = QStringLiteral("OBSPlugin");

} // namespace vellora
