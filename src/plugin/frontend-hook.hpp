#pragma once

#include <obs-frontend-api.h>

class QDockWidget;
class QMainWindow;

// The OBS front-end event callback: builds and registers the dock when the front end has finished
// loading, and saves its window state when the front end exits. private_data is the module's TransferRunner,
// which the dock's requests run on.
void on_frontend_event(enum obs_frontend_event event, void *private_data);

// Restores the dock frame's stored window state and returns the stored visibility (true when none is
// stored). A null frame restores nothing but still reads the visibility.
bool restoreDockState(QMainWindow *mainWindow, QDockWidget *frame);

// Writes the frame's visibility, geometry, floating state and docking area, and logs them.
void saveDockState(QMainWindow *mainWindow, QDockWidget *frame);
