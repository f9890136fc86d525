#pragma once

class QDockWidget;
class QMainWindow;

// The dock frame's window state (visibility, docking area, floating, geometry), kept in the plugin's
// settings between runs of OBS.

// Restores the dock frame's stored window state and returns the stored visibility (true when none is
// stored). A null frame restores nothing but still reads the visibility.
bool restoreDockState(QMainWindow *mainWindow, QDockWidget *frame);

// Writes the frame's visibility, geometry, floating state and docking area, and logs them.
void saveDockState(QMainWindow *mainWindow, QDockWidget *frame);
