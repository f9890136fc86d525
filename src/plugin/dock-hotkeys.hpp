#pragma once

#include "ui/vellora-dock.hpp"

#include <QObject>
#include <QPointer>

#include <array>

// After Qt: libobs's SIMD headers must not come before Qt's.
#include <obs.h>

// The dock's four OBS hotkeys, listed in Settings -> Hotkeys. Registered for as long as this object
// lives, which is never longer than the dock: it is the dock's child. A press runs the dock's action on
// the user-interface thread; libobs calls from its hotkey thread or from the front end's key events.
// The bindings are kept in the plugin's settings, read when the hotkeys are registered and written by
// save().
class DockHotkeys : public QObject {
	Q_OBJECT

public:
	explicit DockHotkeys(VelloraDock *dock);
	~DockHotkeys() override;

	void save() const;
	// Takes the hotkeys out of OBS now, for a host that shuts libobs down before it destroys its docks.
	void unregisterAll();

private:
	struct Hotkey {
		DockHotkeys *owner = nullptr;
		VelloraDock::Action action = VelloraDock::Action::SkipAlert;
		obs_hotkey_id id = OBS_INVALID_HOTKEY_ID;
	};

	static void onHotkey(void *data, obs_hotkey_id id, obs_hotkey_t *hotkey, bool pressed);

	QPointer<VelloraDock> dock;
	std::array<Hotkey, 4> hotkeys;
};
