#include "plugin/dock-hotkeys.hpp"
#include "base/settings-names.hpp"

#include <QSettings>

namespace {

struct HotkeyInfo {
	const char *name;
	const char *description;
	VelloraDock::Action action;
};

const std::array<HotkeyInfo, 4> kHotkeys = {{
	{"vellora.skip_alert", "Vellora: Pomiń alert", VelloraDock::Action::SkipAlert},
	{"vellora.accept_first_message", "Vellora: Akceptuj pierwszą wiadomość",
	 VelloraDock::Action::AcceptFirstMessage},
	{"vellora.reject_first_message", "Vellora: Odrzuć pierwszą wiadomość", VelloraDock::Action::RejectFirstMessage},
	{"vellora.toggle_moderation", "Vellora: Przełącz moderację", VelloraDock::Action::ToggleModeration},
}};

QString settingsKey(const char *name)
{
	return QStringLiteral("Hotkeys/%1").arg(QString::fromLatin1(name));
}

} // namespace

DockHotkeys::DockHotkeys(VelloraDock *dock) : QObject(dock), dock(dock)
{
	QSettings settings(kSettingsOrganization, kSettingsApplication);
	for (size_t i = 0; i < kHotkeys.size(); ++i) {
		Hotkey &hotkey = hotkeys[i];
		hotkey.owner = this;
		hotkey.action = kHotkeys[i].action;
		hotkey.id = obs_hotkey_register_frontend(kHotkeys[i].name, kHotkeys[i].description,
							 &DockHotkeys::onHotkey, &hotkey);

		const QByteArray stored = settings.value(settingsKey(kHotkeys[i].name)).toString().toUtf8();
		if (stored.isEmpty())
			continue;
		obs_data_t *data = obs_data_create_from_json(stored.constData());
		obs_data_array_t *bindings = data ? obs_data_get_array(data, "bindings") : nullptr;
		if (bindings)
			obs_hotkey_load(hotkey.id, bindings);
		obs_data_array_release(bindings);
		obs_data_release(data);
	}
}

DockHotkeys::~DockHotkeys()
{
	unregisterAll();
}

void DockHotkeys::unregisterAll()
{
	// libobs calls a hotkey's function under its hotkey lock, which unregistering takes: once this returns,
	// no call is under way and none can start. A press already handed over waits in this object's event
	// queue, which goes with it.
	for (Hotkey &hotkey : hotkeys) {
		if (hotkey.id != OBS_INVALID_HOTKEY_ID)
			obs_hotkey_unregister(hotkey.id);
		hotkey.id = OBS_INVALID_HOTKEY_ID;
	}
}

void DockHotkeys::save() const
{
	QSettings settings(kSettingsOrganization, kSettingsApplication);
	for (size_t i = 0; i < kHotkeys.size(); ++i) {
		if (hotkeys[i].id == OBS_INVALID_HOTKEY_ID)
			continue;
		obs_data_array_t *bindings = obs_hotkey_save(hotkeys[i].id);
		obs_data_t *data = obs_data_create();
		obs_data_set_array(data, "bindings", bindings);
		settings.setValue(settingsKey(kHotkeys[i].name), QString::fromUtf8(obs_data_get_json(data)));
		obs_data_release(data);
		obs_data_array_release(bindings);
	}
}

void DockHotkeys::onHotkey(void *data, obs_hotkey_id, obs_hotkey_t *, bool pressed)
{
	// A press is one call with pressed set, however long the key is held; its release is another.
	if (!pressed)
		return;
	auto *hotkey = static_cast<Hotkey *>(data);
	DockHotkeys *owner = hotkey->owner;
	const VelloraDock::Action action = hotkey->action;
	QMetaObject::invokeMethod(
		owner,
		[owner, action]() {
			if (owner->dock)
				owner->dock->runAction(action);
		},
		Qt::QueuedConnection);
}
