// The dock's OBS hotkeys through libobs's own hotkey system: key events injected into libobs reach the
// local service as the buttons' requests, once per press, and bindings outlive the dock.
#include <QtTest>

#include "dock-probe.hpp"
#include "local-vellora-service.hpp"
#include "test-main.hpp"
#include "service-test-case.hpp"
#include "test-support.hpp"

#include "plugin/dock-hotkeys.hpp"
#include "base/settings-names.hpp"
#include "ui/vellora-dock.hpp"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <memory>

// Lets the table of secondPressBeforeTheListIsReadAgainActsOnTheNextMessage hold
// VelloraDock::Action values: QTest::addColumn and QFETCH need the enum registered as a metatype.
Q_DECLARE_METATYPE(VelloraDock::Action)

namespace {

// Only the id differs between these records, so the change requests they lead to are told apart by
// their path alone.
QJsonObject waiting(const QString &id)
{
	return QJsonObject{{"id", id},    {"nickname", "Ala"}, {"message_content", "Hej"},
			   {"amount", 5}, {"currency", "PLN"}, {"created_at", "2024-02-03T18:05:00Z"}};
}

// A binding as OBS's own hotkey settings store it: F13, no modifiers.
void storeBinding(const QString &hotkeyName)
{
	// Every test stores its binding before openDock or the dock's DockHotkeys are made, and init
	// clears these settings first. So F13 is bound to exactly one hotkey in each test.
	QSettings settings(kSettingsOrganization, kSettingsApplication);
	settings.setValue("Hotkeys/" + hotkeyName, QStringLiteral("{\"bindings\":[{\"key\":\"OBS_KEY_F13\"}]}"));
}

// `pressed` true is a key down and false a key up. libobs matches the combination, with no
// modifiers, against the stored F13 binding.
void pressF13(bool pressed)
{
	obs_key_combination_t combination = {0, OBS_KEY_F13};
	obs_hotkey_inject_event(combination, pressed);
}

QStringList registeredVelloraHotkeys()
{
	// Each entry is "name description", so one comparison checks both. Hotkeys not starting with
	// "vellora." are left out, so others registered in the process do not count.
	QStringList names;
	obs_enum_hotkeys(
		[](void *data, obs_hotkey_id, obs_hotkey_t *hotkey) {
			const QString name = QString::fromUtf8(obs_hotkey_get_name(hotkey));
			if (name.startsWith("vellora."))
				static_cast<QStringList *>(data)->append(
					name + " " + QString::fromUtf8(obs_hotkey_get_description(hotkey)));
			// Returning true keeps obs_enum_hotkeys going through all the hotkeys.
			return true;
		},
		&names);
	return names;
}

// skip_alert is first on purpose: bindingsAreKeptAcrossRestarts binds only that one and uses
// mid(1) to check that the other three are written back too, though nothing bound them.
const QStringList kHotkeyNames = {"vellora.skip_alert", "vellora.accept_first_message", "vellora.reject_first_message",
				  "vellora.toggle_moderation"};

} // namespace

class HotkeysTest : public ServiceTestCase {
	Q_OBJECT

public:
	HotkeysTest() : ServiceTestCase(QString(), Browser::Without) {}

private Q_SLOTS:
	void init();
	void cleanup();

	void registeredWithTheirDescriptionsWhileTheDockLives();
	void pressRunsTheButtonsRequestOnce_data();
	void pressRunsTheButtonsRequestOnce();
	void pressThatCannotActSendsNothing_data();
	void pressThatCannotActSendsNothing();
	void bindingsAreKeptAcrossRestarts();
	void pressActsOnTheTopMessageWhileScrolledAway_data();
	void pressActsOnTheTopMessageWhileScrolledAway();
	void secondPressBeforeTheListIsReadAgainActsOnTheNextMessage_data();
	void secondPressBeforeTheListIsReadAgainActsOnTheNextMessage();

private:
	// A logged-in dock whose status and waiting list have arrived, with its hotkeys.
	void openDock(bool moderationEnabled, const QJsonArray &pending);

	// DockHotkeys are made with `new` as children of this dock, so resetting it also takes them
	// out of libobs, as registeredWithTheirDescriptionsWhileTheDockLives checks.
	std::unique_ptr<VelloraDock> dock;
};

void HotkeysTest::init()
{
	ServiceTestCase::init();
	// Without clearing, a binding stored by an earlier test would stay. F13 could then fire a
	// second hotkey and add a request the counts here do not expect.
	QSettings(kSettingsOrganization, kSettingsApplication).clear();
}

void HotkeysTest::cleanup()
{
	// The dock goes before the base cleanup, so no Vellora hotkey is still registered when the
	// next test starts. registeredWithTheirDescriptionsWhileTheDockLives expects none on entry.
	dock.reset();
	ServiceTestCase::cleanup();
}

void HotkeysTest::openDock(bool moderationEnabled, const QJsonArray &pending)
{
	service->setModerationEnabled(moderationEnabled);
	service->setPendingMessages(pending);
	dock = std::make_unique<VelloraDock>(*transfers);
	new DockHotkeys(dock.get());
	// The first settle lets the dock's own start-up requests finish. The list is then read by an
	// explicit pollData, so the count check below sees a finished read. With moderation off the
	// list is expected to stay empty.
	QVERIFY(waitUntilSettled());
	QMetaObject::invokeMethod(dock.get(), "pollData");
	QVERIFY(waitUntilSettled());
	QTRY_COMPARE(pendingList(dock.get())->count(), moderationEnabled ? pending.size() : 0);
	// The requests from opening are dropped, so each test counts only what its own press sends.
	service->clearRequests();
}

void HotkeysTest::registeredWithTheirDescriptionsWhileTheDockLives()
{
	QVERIFY(registeredVelloraHotkeys().isEmpty());
	dock = std::make_unique<VelloraDock>(*transfers);
	auto *hotkeys = new DockHotkeys(dock.get());
	QCOMPARE(registeredVelloraHotkeys(),
		 QStringList({
			 QString::fromUtf8("vellora.skip_alert Vellora: Pomiń alert"),
			 QString::fromUtf8("vellora.accept_first_message Vellora: Akceptuj pierwszą wiadomość"),
			 QString::fromUtf8("vellora.reject_first_message Vellora: Odrzuć pierwszą wiadomość"),
			 QString::fromUtf8("vellora.toggle_moderation Vellora: Przełącz moderację"),
		 }));
	// An explicit unregisterAll removes all four at once while the dock still lives.
	hotkeys->unregisterAll();
	QVERIFY(registeredVelloraHotkeys().isEmpty());

	// Without an explicit call, they go with the dock.
	new DockHotkeys(dock.get());
	QCOMPARE(registeredVelloraHotkeys().size(), 4);
	dock.reset();
	QVERIFY(registeredVelloraHotkeys().isEmpty());
}

void HotkeysTest::pressRunsTheButtonsRequestOnce_data()
{
	QTest::addColumn<QString>("hotkey");
	QTest::addColumn<bool>("moderationEnabled");
	QTest::addColumn<QString>("path");
	QTest::addColumn<QByteArray>("body");
	QTest::newRow("skip") << "vellora.skip_alert" << true << "/v1/donations/queue/skip" << QByteArray("{}");
	QTest::newRow("accept the top row") << "vellora.accept_first_message" << true << "/v1/moderation/moderate/m1"
					    << QByteArray("{\"action\":\"accept\"}");
	QTest::newRow("reject the top row") << "vellora.reject_first_message" << true << "/v1/moderation/moderate/m1"
					    << QByteArray("{\"action\":\"reject\"}");
	QTest::newRow("moderation on: turn it off")
		<< "vellora.toggle_moderation" << true << "/v1/moderation" << QByteArray("{\"enabled\":false}");
	QTest::newRow("moderation off: turn it on")
		<< "vellora.toggle_moderation" << false << "/v1/moderation" << QByteArray("{\"enabled\":true}");
}

void HotkeysTest::pressRunsTheButtonsRequestOnce()
{
	QFETCH(QString, hotkey);
	QFETCH(bool, moderationEnabled);
	QFETCH(QString, path);
	QFETCH(QByteArray, body);
	storeBinding(hotkey);
	storeLogin(*service, runtime->tokenFile());
	openDock(moderationEnabled, QJsonArray{waiting("m1"), waiting("m2")});

	// Held down (libobs sees the press again and again), then let go.
	pressF13(true);
	pressF13(true);
	QCoreApplication::processEvents();
	pressF13(false);
	QTRY_COMPARE(service->requestsTo(path).size(), 1);
	QVERIFY(waitUntilSettled());
	// One change at the service; the lists it reads afterwards are reads.
	QList<LocalVelloraService::Request> changes;
	// After a change the dock reads its lists again, so only requests other than GET are counted
	// as changes.
	for (const auto &request : service->requests()) {
		if (request.method != "GET")
			changes.append(request);
	}
	QCOMPARE(changes.size(), 1);
	QCOMPARE(QJsonDocument::fromJson(changes.first().body), QJsonDocument::fromJson(body));
}

void HotkeysTest::pressThatCannotActSendsNothing_data()
{
	QTest::addColumn<QString>("hotkey");
	QTest::addColumn<bool>("loggedIn");
	QTest::addColumn<bool>("moderationEnabled");
	QTest::addColumn<int>("waitingMessages");
	QTest::addColumn<QString>("logLine");
	QTest::newRow("skip, logged out")
		<< "vellora.skip_alert" << false << true << 1 << "Hotkey ignored: not logged in";
	QTest::newRow("toggle, logged out")
		<< "vellora.toggle_moderation" << false << true << 1 << "Hotkey ignored: not logged in";
	QTest::newRow("accept, no waiting message")
		<< "vellora.accept_first_message" << true << true << 0 << "Hotkey ignored: no waiting message";
	QTest::newRow("reject, moderation off")
		<< "vellora.reject_first_message" << true << false << 1 << "Hotkey ignored: no waiting message";
}

void HotkeysTest::pressThatCannotActSendsNothing()
{
	QFETCH(QString, hotkey);
	QFETCH(bool, loggedIn);
	QFETCH(bool, moderationEnabled);
	QFETCH(int, waitingMessages);
	QFETCH(QString, logLine);
	storeBinding(hotkey);
	if (loggedIn)
		storeLogin(*service, runtime->tokenFile());
	QJsonArray pending;
	for (int i = 0; i < waitingMessages; ++i)
		pending.append(waiting(QStringLiteral("m%1").arg(i)));
	if (loggedIn) {
		openDock(moderationEnabled, pending);
	} else {
		dock = std::make_unique<VelloraDock>(*transfers);
		new DockHotkeys(dock.get());
		QVERIFY(waitUntilSettled());
		service->clearRequests();
	}

	LogCapture log;
	pressF13(true);
	pressF13(false);
	QTRY_VERIFY(log.contains(logLine));
	QVERIFY(waitUntilSettled());
	// No request at all may reach the service, and the refusal is logged once, at debug level,
	// with the exact text the table gives.
	QCOMPARE(service->requests().size(), 0);
	QCOMPARE(log.matching("Hotkey ignored").size(), 1);
	QCOMPARE(log.atLevel(LOG_DEBUG).filter("Hotkey ignored"),
		 QStringList{"[vellora-obs-plugin] Vellora: " + logLine});
}

void HotkeysTest::bindingsAreKeptAcrossRestarts()
{
	storeBinding("vellora.skip_alert");
	storeLogin(*service, runtime->tokenFile());
	// Two starts in a row: the second dock must pick up the binding the first one saved.
	for (int start = 0; start < 2; ++start) {
		openDock(true, QJsonArray{waiting("m1")});
		auto *hotkeys = dock->findChild<DockHotkeys *>();
		pressF13(true);
		pressF13(false);
		QTRY_COMPARE(service->requestsTo("/v1/donations/queue/skip").size(), 1);
		// What OBS's exit does: the bindings written back, the hotkeys taken out, the dock gone.
		hotkeys->save();
		hotkeys->unregisterAll();
		dock.reset();
		QVERIFY(waitUntilSettled());
		const QString stored = QSettings(kSettingsOrganization, kSettingsApplication)
					       .value("Hotkeys/vellora.skip_alert")
					       .toString();
		QVERIFY2(stored.contains("OBS_KEY_F13"), qPrintable(stored));
		for (const QString &other : kHotkeyNames.mid(1))
			QVERIFY(QSettings(kSettingsOrganization, kSettingsApplication).contains("Hotkeys/" + other));
		service->clearRequests();
	}
	// A press with no dock reaches nothing.
	pressF13(true);
	pressF13(false);
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->requests().size(), 0);
}

void HotkeysTest::pressActsOnTheTopMessageWhileScrolledAway_data()
{
	QTest::addColumn<QString>("hotkey");
	QTest::addColumn<QString>("action");
	QTest::newRow("accept") << "vellora.accept_first_message"
				<< "accept";
	QTest::newRow("reject") << "vellora.reject_first_message"
				<< "reject";
}

void HotkeysTest::pressActsOnTheTopMessageWhileScrolledAway()
{
	QFETCH(QString, hotkey);
	QFETCH(QString, action);
	storeBinding(hotkey);
	storeLogin(*service, runtime->tokenFile());
	QJsonArray pending;
	for (int i = 0; i < 1000; ++i)
		pending.append(waiting(QStringLiteral("m%1").arg(i)));
	openDock(true, pending);
	dock->resize(320, 700);
	dock->show();
	// The streamer reads the oldest messages: the top row is far out of sight and has no widgets.
	QListWidget *list = pendingList(dock.get());
	// Scrolled to the bottom of 1000 rows, only rows near the view get widgets. m999 has one and
	// m0 has none, yet the hotkey below must still act on m0, the top row.
	list->scrollToBottom();
	QTRY_VERIFY(list->itemWidget(list->item(999)) != nullptr);
	QTRY_VERIFY(list->itemWidget(list->item(0)) == nullptr);

	pressF13(true);
	QCoreApplication::processEvents();
	pressF13(false);
	QTRY_COMPARE(service->requestsTo("/v1/moderation/moderate/m0").size(), 1);
	QCOMPARE(QJsonDocument::fromJson(service->requestsTo("/v1/moderation/moderate/m0").first().body)
			 .object()
			 .value("action")
			 .toString(),
		 action);
	QVERIFY(waitUntilSettled());
	// The row in sight, m999, must get no request.
	QCOMPARE(service->requestsTo("/v1/moderation/moderate/m999").size(), 0);
}

void HotkeysTest::secondPressBeforeTheListIsReadAgainActsOnTheNextMessage_data()
{
	QTest::addColumn<VelloraDock::Action>("first");
	QTest::addColumn<VelloraDock::Action>("second");
	QTest::addColumn<QStringList>("actions");
	QTest::newRow("accept twice") << VelloraDock::Action::AcceptFirstMessage
				      << VelloraDock::Action::AcceptFirstMessage << QStringList{"accept", "accept"};
	QTest::newRow("reject twice") << VelloraDock::Action::RejectFirstMessage
				      << VelloraDock::Action::RejectFirstMessage << QStringList{"reject", "reject"};
	QTest::newRow("accept, then reject")
		<< VelloraDock::Action::AcceptFirstMessage << VelloraDock::Action::RejectFirstMessage
		<< QStringList{"accept", "reject"};
}

void HotkeysTest::secondPressBeforeTheListIsReadAgainActsOnTheNextMessage()
{
	QFETCH(VelloraDock::Action, first);
	QFETCH(VelloraDock::Action, second);
	QFETCH(QStringList, actions);
	storeLogin(*service, runtime->tokenFile());
	openDock(true, QJsonArray{waiting("m1"), waiting("m2"), waiting("m3")});
	const QString listPath = "/v1/moderation/moderate/pending-messages";
	// A far service: the list read after the first change has not come back when the second press comes.
	service->setOverride(listPath, LocalVelloraService::Override::held());

	const auto changes = [this]() {
		QStringList sent;
		for (const auto &request : service->requests()) {
			if (request.method == "PATCH")
				sent.append(QString::fromUtf8(request.path) + " " +
					    QJsonDocument::fromJson(request.body).object().value("action").toString());
		}
		return sent;
	};
	dock->runAction(first);
	// Waits until the read that follows the first change is held at the service. Only then is the
	// second action run, so it meets the stale list. It must go to m2, not send m1 again.
	QTRY_COMPARE(service->heldCount(listPath), 1);
	dock->runAction(second);
	QTRY_COMPARE(changes().size(), 2);
	QCOMPARE(changes(), (QStringList{"/v1/moderation/moderate/m1 " + actions.at(0),
					 "/v1/moderation/moderate/m2 " + actions.at(1)}));

	// The list read when the service answers shows what is left.
	service->clearOverrides();
	service->release(listPath);
	QVERIFY(waitUntilSettled());
	QTRY_COMPARE(pendingList(dock.get())->count(), 1);
	QCOMPARE(pendingList(dock.get())->item(0)->data(Qt::UserRole).value<DonationMessage>().id,
		 QStringLiteral("m3"));
	// Getting the list back sends no further change.
	QCOMPARE(changes().size(), 2);
}

VELLORA_TEST_MAIN(HotkeysTest, QApplication)
#include "test_hotkeys.moc"
