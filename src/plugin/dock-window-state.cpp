#include "plugin/dock-window-state.hpp"
#include "base/plugin-log.hpp"
#include "base/settings-names.hpp"

#include <QDockWidget>
#include <QMainWindow>
#include <QSettings>

namespace {
const char *boolText(bool value)
{
	return value ? "true" : "false";
}
} // namespace

bool restoreDockState(QMainWindow *mainWindow, QDockWidget *frame)
{
	QSettings settings(kSettingsOrganization, kSettingsApplication);
	const bool visible = settings.value(QStringLiteral("DockVisible"), true).toBool();
	if (!frame)
		return visible;

	if (settings.contains(QStringLiteral("DockGeometry")))
		frame->restoreGeometry(settings.value(QStringLiteral("DockGeometry")).toByteArray());
	if (settings.contains(QStringLiteral("DockArea"))) {
		const int area = settings.value(QStringLiteral("DockArea")).toInt();
		if (area != 0 && mainWindow)
			mainWindow->addDockWidget(static_cast<Qt::DockWidgetArea>(area), frame);
	}
	frame->setFloating(settings.value(QStringLiteral("DockFloating"), false).toBool());
	frame->setVisible(visible);
	return visible;
}

void saveDockState(QMainWindow *mainWindow, QDockWidget *frame)
{
	if (!frame)
		return;
	QSettings settings(kSettingsOrganization, kSettingsApplication);
	const int area = mainWindow ? static_cast<int>(mainWindow->dockWidgetArea(frame)) : 0;
	// Whether the streamer hid the dock, not whether it can be seen now: a docked frame is not visible
	// while OBS's main window sits in the system tray, and OBS may well be closed from there.
	const bool visible = !frame->isHidden();
	settings.setValue(QStringLiteral("DockVisible"), visible);
	settings.setValue(QStringLiteral("DockGeometry"), frame->saveGeometry());
	settings.setValue(QStringLiteral("DockFloating"), frame->isFloating());
	settings.setValue(QStringLiteral("DockArea"), area);
	plugin_log(LOG_INFO, "Vellora dock saved: visible=%s, area=%d, floating=%s", boolText(visible), area,
		   boolText(frame->isFloating()));
}
