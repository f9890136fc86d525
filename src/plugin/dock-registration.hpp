#pragma once

class QMainWindow;
class QWidget;

// Registers the dock widget with the OBS front end under the id "VelloraDock" and the title "Vellora".
//
// OBS 30 and later provide obs_frontend_add_dock_by_id, which wraps the widget in a dock frame of its own.
// OBS 29 only has obs_frontend_add_dock, which takes a ready QDockWidget (and is gone in OBS 32). Both are
// looked up in the running host, so one binary uses whichever it offers. Afterwards the widget's parent
// is the dock frame in either case.
void registerDock(QMainWindow *mainWindow, QWidget *dock);
