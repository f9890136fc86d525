/*
 * Hands the dock widget to the OBS front end through whichever add-dock function the running host
 * exports, trying the id-based one first. Each function is looked up by name at run time, so a
 * host that lacks one still loads the module. When neither exists, only a warning is logged and
 * the widget stays unregistered.
 */
#include "plugin/dock-registration.hpp"
#include "base/plugin-log.hpp"

#include <QDockWidget>
#include <QMainWindow>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using AddDockById = bool (*)(const char *id, const char *title, void *widget);
using AddDock = void *(*)(void *dockWidget);

// On Windows the name is looked up only in the already loaded obs-frontend-api module; elsewhere
// dlsym with RTLD_DEFAULT searches every loaded object.
void *frontendSymbol(const char *name)
{
#ifdef _WIN32
	HMODULE frontend = GetModuleHandleW(L"obs-frontend-api");
	return frontend ? reinterpret_cast<void *>(GetProcAddress(frontend, name)) : nullptr;
#else
	return dlsym(RTLD_DEFAULT, name);
#endif
}

} // namespace

void registerDock(QMainWindow *mainWindow, QWidget *dock)
{
	if (auto addById = reinterpret_cast<AddDockById>(frontendSymbol("obs_frontend_add_dock_by_id"))) {
		const bool added = addById("VelloraDock", "Vellora", dock);
		plugin_log(LOG_INFO, "Vellora dock registered with obs_frontend_add_dock_by_id%s",
			   added ? "" : " (refused)");
		// Returns even when the host refused, so the older path never adds a second dock.
		return;
	}

	auto addDock = reinterpret_cast<AddDock>(frontendSymbol("obs_frontend_add_dock"));
	if (!addDock) {
		plugin_log(LOG_WARNING, "Vellora: The OBS front end offers no way to add a dock");
		return;
	}
	// What obs_frontend_add_dock_by_id does for newer hosts: a frame named after the id, docked on the
	// right, listed in the Docks menu by the front end.
	auto *frame = new QDockWidget(mainWindow);
	frame->setObjectName(QStringLiteral("VelloraDock"));
	frame->setWindowTitle(QStringLiteral("Vellora"));
	frame->setWidget(dock);
	frame->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
			   QDockWidget::DockWidgetFloatable);
	// With a null main window the frame is handed to the front end without being placed in a dock
	// area first.
	if (mainWindow)
		mainWindow->addDockWidget(Qt::RightDockWidgetArea, frame);
	addDock(frame);
	plugin_log(LOG_INFO, "Vellora dock registered as a QDockWidget with obs_frontend_add_dock");
}
