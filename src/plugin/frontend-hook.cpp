/*
 * Keeps guarded pointers to the dock, its frame and its hotkeys between the front end's load and
 * exit events. On finished loading it builds the dock on the module's transfer runner, registers
 * it, attaches the hotkeys and restores the saved window state. On exit it saves the window state,
 * dock settings and hotkey bindings, then unregisters the hotkeys.
 */
#include "plugin/frontend-hook.hpp"
#include "plugin/dock-hotkeys.hpp"
#include "plugin/dock-registration.hpp"
#include "plugin/dock-window-state.hpp"
#include "base/plugin-log.hpp"
#include "ui/vellora-dock.hpp"

#include <QDockWidget>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

namespace {
// Owned by the front end once registered; guarded so that a frame the front end destroyed early reads
// as null rather than dangling.
QPointer<VelloraDock> dock;
QPointer<QDockWidget> dockFrame;
QPointer<DockHotkeys> hotkeys;

const char *boolText(bool value)
{
	return value ? "true" : "false";
}

void onFinishedLoading(TransferRunner &transfers)
{
	QElapsedTimer clock;
	clock.start();
	auto *mainWindow = static_cast<QMainWindow *>(obs_frontend_get_main_window());
	dock = new VelloraDock(transfers, mainWindow);
	registerDock(mainWindow, dock);
	// Read only after registration, since registerDock reparents the widget into a frame;
	// qobject_cast gives null if that parent is not a QDockWidget.
	dockFrame = qobject_cast<QDockWidget *>(dock->parentWidget());
	hotkeys = new DockHotkeys(dock);

	const bool visible = restoreDockState(mainWindow, dockFrame);
	plugin_log(LOG_INFO, "Vellora dock created, visible: %s", boolText(visible));
	plugin_log(LOG_DEBUG, "Vellora: dock built, registered and restored in %.3f ms", clock.nsecsElapsed() / 1e6);
}

void onExit()
{
	if (dockFrame)
		saveDockState(static_cast<QMainWindow *>(obs_frontend_get_main_window()), dockFrame);
	if (dock)
		dock->saveSettings();
	if (hotkeys) {
		hotkeys->save();
		// Unregistering now keeps the hotkeys from outliving a libobs that the host shuts down
		// before destroying its docks.
		hotkeys->unregisterAll();
	}
	// Clearing these only drops the guards; the objects stay owned by their Qt parents.
	hotkeys = nullptr;
	dock = nullptr;
	dockFrame = nullptr;
}
} // namespace

void on_frontend_event(enum obs_frontend_event event, void *private_data)
{
	switch (event) {
	case OBS_FRONTEND_EVENT_FINISHED_LOADING:
		onFinishedLoading(*static_cast<TransferRunner *>(private_data));
		break;
	case OBS_FRONTEND_EVENT_EXIT:
		onExit();
		break;
	default:
		break;
	}
}
