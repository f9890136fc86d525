/*
 * Names the organization and application under which QSettings stores the plugin's settings.
 */
#include "plugin/settings-names.hpp"

namespace vellora {

const QString kSettingsOrganization = QStringLiteral("Vellora");
const QString kSettingsApplication = QStringLiteral("OBSPlugin");

} // namespace vellora
