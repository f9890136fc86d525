// The dock's widget tree, and how its window state is restored and saved, on real widgets.
#include <QtTest>

#include "plugin/dock-window-state.hpp"
#include "plugin/frontend-hook.hpp"
#include "test-main.hpp"
#include "test-support.hpp"
#include "net/transfer-runner.hpp"
#include "ui/vellora-dock.hpp"

#include <QDockWidget>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Returns the layout's outer padding so each QCOMPARE below can check all four sides against one
// QMargins value.
QMargins margins(QLayout *layout)
{
	return layout->contentsMargins();
}

// Each call opens a new QSettings on the same organization and application pair that init()
// clears, so a test reads back exactly what the code under test wrote.
QSettings store()
{
	return QSettings(QStringLiteral("Vellora"), QStringLiteral("OBSPlugin"));
}
} // namespace

class DockLayoutTest : public QObject {
	Q_OBJECT

private Q_SLOTS:
	void initTestCase();
	// Runs once after every test function, freeing the runtime that initTestCase() created.
	void cleanupTestCase() { delete runtime; }
	// QtTest calls this before each test function and before each data row, so no row sees keys
	// left by an earlier one.
	void init() { QSettings(QStringLiteral("Vellora"), QStringLiteral("OBSPlugin")).clear(); }

	void freshDockShowsTheLoggedOutTree();
	void splitterKeepsBothGroupsAndSharesGrowthOneToTwo();
	void restore_data();
	void restore();
	void exitStoresAllFiveKeysAndRestoresThem();
	void savedVisibilityIsTheStreamersChoice_data();
	void savedVisibilityIsTheStreamersChoice();
	void exitWithoutDockWritesNothingAndOtherEventsAreIgnored();

private:
	// As a member, the temporary directory lives as long as the test object, so its path stays
	// valid for every test function.
	QTemporaryDir settingsDir;
	ObsRuntime *runtime = nullptr;
	// One runner is passed to every VelloraDock built in these tests.
	TransferRunner transfers;
};

void DockLayoutTest::initTestCase()
{
	isolateSettings(settingsDir.path());
	runtime = new ObsRuntime;
}

void DockLayoutTest::freshDockShowsTheLoggedOutTree()
{
	VelloraDock dock(transfers);
	auto *main = qobject_cast<QVBoxLayout *>(dock.layout());
	QVERIFY(main);
	QCOMPARE(margins(main), QMargins(8, 8, 8, 8));
	QCOMPARE(main->spacing(), 8);
	// The six items, checked by index below, are the banner, the header row, the separator, the
	// moderation row, the splitter and the stale-data line.
	QCOMPARE(main->count(), 6);

	// Banner: hidden, orange, label with stretch 1 and the download button.
	QWidget *banner = main->itemAt(0)->widget();
	QVERIFY(banner && banner->isHidden());
	QCOMPARE(banner->styleSheet(), QStringLiteral("background-color: #e67e22; border-radius: 4px;"));
	auto *bannerLayout = qobject_cast<QHBoxLayout *>(banner->layout());
	QCOMPARE(margins(bannerLayout), QMargins(8, 6, 8, 6));
	auto *bannerLabel = qobject_cast<QLabel *>(bannerLayout->itemAt(0)->widget());
	QCOMPARE(bannerLabel->text(), QString::fromUtf8("Dostępna aktualizacja!"));
	QCOMPARE(bannerLabel->styleSheet(), QStringLiteral("color: white; font-weight: bold;"));
	auto *download = qobject_cast<QPushButton *>(bannerLayout->itemAt(1)->widget());
	QCOMPARE(download->text(), QStringLiteral("Pobierz"));
	QCOMPARE(download->styleSheet(),
		 QStringLiteral("background-color: white; color: #e67e22; font-weight: bold; padding: 4px 12px;"));
	// The label takes all spare width, so the download button keeps its natural size at the right
	// edge.
	QCOMPARE(bannerLayout->stretch(0), 1);
	QCOMPARE(bannerLayout->stretch(1), 0);

	// Header row: the status text and only "Zaloguj".
	auto *header = qobject_cast<QHBoxLayout *>(main->itemAt(1)->layout());
	QVERIFY(header);
	auto *status = qobject_cast<QLabel *>(header->itemAt(0)->widget());
	QCOMPARE(status->text(), QStringLiteral("Nie zalogowano"));
	QCOMPARE(status->styleSheet(), QStringLiteral("font-weight: bold; font-size: 14px;"));
	QCOMPARE(header->stretch(0), 1);
	auto *login = qobject_cast<QPushButton *>(header->itemAt(1)->widget());
	// The hidden logout button still holds slot 2, because hidden widgets keep their place in a
	// layout.
	auto *logout = qobject_cast<QPushButton *>(header->itemAt(2)->widget());
	QCOMPARE(login->text(), QStringLiteral("Zaloguj"));
	QVERIFY(!login->isHidden() && login->isEnabled());
	QCOMPARE(logout->text(), QStringLiteral("Wyloguj"));
	QVERIFY(logout->isHidden());

	auto *separator = qobject_cast<QFrame *>(main->itemAt(2)->widget());
	QVERIFY(separator);
	QCOMPARE(separator->frameShape(), QFrame::HLine);
	QCOMPARE(separator->frameShadow(), QFrame::Sunken);

	// Moderation row: three disabled buttons in this order.
	auto *moderation = qobject_cast<QHBoxLayout *>(main->itemAt(3)->layout());
	const QStringList texts{QString::fromUtf8("Włącz moderację"), QString::fromUtf8("Pomiń"),
				QString::fromUtf8("Wyłącz moderację")};
	QCOMPARE(moderation->count(), 3);
	for (int i = 0; i < 3; ++i) {
		auto *b = qobject_cast<QPushButton *>(moderation->itemAt(i)->widget());
		QCOMPARE(b->text(), texts.at(i));
		QVERIFY(!b->isEnabled());
		QCOMPARE(moderation->stretch(i), 0);
	}

	auto *splitter = qobject_cast<QSplitter *>(main->itemAt(4)->widget());
	QVERIFY(splitter);
	// Only the splitter at index 4 has stretch 1, so any extra dock height goes to the two lists.
	for (int i = 0; i < 4; ++i)
		QCOMPARE(main->stretch(i), 0);
	QCOMPARE(main->stretch(4), 1);
	QCOMPARE(main->stretch(5), 0);
	// Under the lists, the line that says they may be out of date: hidden, plain text.
	auto *staleLine = qobject_cast<QLabel *>(main->itemAt(5)->widget());
	QVERIFY(staleLine && staleLine->isHidden());
	QCOMPARE(staleLine->textFormat(), Qt::PlainText);
	QCOMPARE(splitter->orientation(), Qt::Vertical);
	QVERIFY(!splitter->childrenCollapsible());
	const QStringList titles{QString::fromUtf8("Oczekujące na moderację"), QStringLiteral("Ostatnie wpłaty")};
	for (int i = 0; i < 2; ++i) {
		auto *group = qobject_cast<QGroupBox *>(splitter->widget(i));
		QCOMPARE(group->title(), titles.at(i));
		QCOMPARE(group->minimumHeight(), 80);
		QCOMPARE(margins(group->layout()), QMargins(4, 4, 4, 4));
		auto *list = qobject_cast<QListWidget *>(group->layout()->itemAt(0)->widget());
		QVERIFY(list->alternatingRowColors());
		QCOMPARE(list->count(), 0);
	}
	// The dock sets no title of its own; the QDockWidget frames in the later tests carry
	// "Vellora".
	QVERIFY(dock.windowTitle().isEmpty());
}

void DockLayoutTest::splitterKeepsBothGroupsAndSharesGrowthOneToTwo()
{
	VelloraDock dock(transfers);
	// The dock must be shown so the layout gives the splitter real sizes, and processEvents()
	// below applies the second resize before the sizes are read.
	dock.resize(320, 600);
	dock.show();
	auto *splitter = dock.findChild<QSplitter *>();
	const QList<int> before = splitter->sizes();
	dock.resize(320, 900);
	QCoreApplication::processEvents();
	const QList<int> after = splitter->sizes();
	// If the splitter gains 300 px, a 1:2 share gives about 100 px to the upper group and 200 px
	// to the lower; the check allows 2 px for rounding.
	const int upper = after.at(0) - before.at(0);
	const int lower = after.at(1) - before.at(1);
	QVERIFY2(qAbs(lower - 2 * upper) <= 2, qPrintable(QStringLiteral("%1 vs %2").arg(upper).arg(lower)));

	// Dragging the handle all the way cannot collapse the upper group.
	splitter->setSizes({0, 2000});
	// Because children cannot collapse, the upper group's minimum height of 80 overrides the
	// requested 0.
	QVERIFY(splitter->widget(0)->height() >= 80);
}

void DockLayoutTest::restore_data()
{
	QTest::addColumn<QVariant>("storedArea");
	QTest::addColumn<QVariant>("storedVisible");
	QTest::addColumn<int>("expectedArea");
	QTest::addColumn<bool>("expectedVisible");
	QTest::newRow("first run") << QVariant() << QVariant() << int(Qt::LeftDockWidgetArea) << true;
	// 0 is Qt::NoDockWidgetArea, so the frame is expected to stay on the left, where it was added.
	QTest::newRow("area 0 is not applied") << QVariant(0) << QVariant() << int(Qt::LeftDockWidgetArea) << true;
	// 2 is Qt::RightDockWidgetArea.
	QTest::newRow("area 2 docks right") << QVariant(2) << QVariant() << int(Qt::RightDockWidgetArea) << true;
	// In the other rows DockVisible is never written, and the dock is expected to be visible.
	QTest::newRow("stored hidden") << QVariant() << QVariant(false) << int(Qt::LeftDockWidgetArea) << false;
}

void DockLayoutTest::restore()
{
	QFETCH(QVariant, storedArea);
	QFETCH(QVariant, storedVisible);
	QFETCH(int, expectedArea);
	QFETCH(bool, expectedVisible);
	{
		// The inner scope destroys this QSettings, which writes its changes, before
		// restoreDockState reads them; an invalid QVariant leaves its key absent, as on a first
		// run.
		QSettings settings = store();
		if (storedArea.isValid())
			settings.setValue(QStringLiteral("DockArea"), storedArea);
		if (storedVisible.isValid())
			settings.setValue(QStringLiteral("DockVisible"), storedVisible);
	}

	QMainWindow window;
	window.setCentralWidget(new QWidget);
	auto *frame = new QDockWidget(QStringLiteral("Vellora"), &window);
	// The frame starts floating so that the check on isFloating() shows restoring docks it.
	frame->setFloating(true);
	window.addDockWidget(Qt::LeftDockWidgetArea, frame);
	window.show();

	LogCapture log;
	// Both the returned flag and the frame's real visibility must match the row.
	const bool visible = restoreDockState(&window, frame);
	QCOMPARE(visible, expectedVisible);
	QCOMPARE(int(window.dockWidgetArea(frame)), expectedArea);
	QVERIFY(!frame->isFloating());
	QCOMPARE(frame->isVisible(), expectedVisible);
}

void DockLayoutTest::exitStoresAllFiveKeysAndRestoresThem()
{
	QByteArray savedSplitter;
	{
		QMainWindow window;
		window.setCentralWidget(new QWidget);
		auto *dock = new VelloraDock(transfers);
		auto *frame = new QDockWidget(QStringLiteral("Vellora"), &window);
		frame->setWidget(dock);
		window.addDockWidget(Qt::RightDockWidgetArea, frame);
		window.resize(900, 700);
		window.show();
		// Waiting for exposure makes the frame really visible when its state is saved, which the
		// log line's visible=true checks.
		QVERIFY(QTest::qWaitForWindowExposed(&window));
		auto *splitter = dock->findChild<QSplitter *>();
		// Sizes that differ from the defaults make the restore below detectable.
		splitter->setSizes({300, 120});
		savedSplitter = splitter->saveState();

		LogCapture log;
		saveDockState(&window, frame);
		dock->saveSettings();
		// Exactly one log line is expected; area=2 matches the RightDockWidgetArea the frame was
		// added to.
		QCOMPARE(log.lines(), QStringList{"[vellora-obs-plugin] Vellora dock saved: visible=true, area=2, "
						  "floating=false"});
	}
	QSettings settings = store();
	QStringList keys = settings.allKeys();
	keys.sort();
	// Together the two save calls must leave exactly these five keys and no others.
	QCOMPARE(keys, (QStringList{"DockArea", "DockFloating", "DockGeometry", "DockVisible", "SplitterState"}));
	QCOMPARE(settings.value("DockArea").toInt(), 2);

	// The next dock starts with the stored splitter sizes.
	VelloraDock next(transfers);
	// A new dock, never shown, must already report the splitter state captured before the save.
	QCOMPARE(next.findChild<QSplitter *>()->saveState(), savedSplitter);
}

void DockLayoutTest::savedVisibilityIsTheStreamersChoice_data()
{
	QTest::addColumn<bool>("windowShown");
	QTest::addColumn<bool>("dockClosed");
	QTest::addColumn<bool>("floating");
	QTest::newRow("window shown, dock shown") << true << false << false;
	QTest::newRow("window shown, dock closed") << true << true << false;
	QTest::newRow("window in the tray, dock shown") << false << false << false;
	QTest::newRow("window in the tray, dock closed") << false << true << false;
	// A floating frame is a top-level window of its own, separate from the hidden main window.
	QTest::newRow("window in the tray, dock floating") << false << false << true;
}

// OBS in the system tray has its main window hidden, and may be closed from the tray: the dock comes back
// at the next start unless the streamer closed it.
void DockLayoutTest::savedVisibilityIsTheStreamersChoice()
{
	QFETCH(bool, windowShown);
	QFETCH(bool, dockClosed);
	QFETCH(bool, floating);
	QMainWindow window;
	window.setCentralWidget(new QWidget);
	auto *frame = new QDockWidget(QStringLiteral("Vellora"), &window);
	frame->setWidget(new QWidget);
	window.addDockWidget(Qt::RightDockWidgetArea, frame);
	window.show();
	QVERIFY(QTest::qWaitForWindowExposed(&window));
	// Floating is set only after the window is exposed, so the frame moves out of a shown window.
	frame->setFloating(floating);
	if (dockClosed)
		frame->close();
	if (!windowShown)
		window.hide();

	saveDockState(&window, frame);
	// In every row the stored flag depends only on whether the frame was closed, not on the window
	// or on floating.
	QCOMPARE(store().value(QStringLiteral("DockVisible")).toBool(), !dockClosed);
}

void DockLayoutTest::exitWithoutDockWritesNothingAndOtherEventsAreIgnored()
{
	LogCapture log;
	// The events are sent with null data and without any dock built in this test.
	on_frontend_event(OBS_FRONTEND_EVENT_SCENE_CHANGED, nullptr);
	on_frontend_event(OBS_FRONTEND_EVENT_STREAMING_STARTED, nullptr);
	on_frontend_event(OBS_FRONTEND_EVENT_EXIT, nullptr);
	// An exit with no dock must write no key at all.
	QVERIFY(store().allKeys().isEmpty());
	// Every live widget is scanned to show that none of these events created a VelloraDock.
	const QWidgetList widgets = QApplication::allWidgets();
	QVERIFY(std::none_of(widgets.cbegin(), widgets.cend(),
			     [](const QWidget *widget) { return qobject_cast<const VelloraDock *>(widget); }));
	// Nothing may be logged for ignored events or for an exit without a dock.
	QVERIFY(log.lines().isEmpty());
}

// A QApplication is used because these tests build and show real widgets.
VELLORA_TEST_MAIN(DockLayoutTest, QApplication)
#include "test_dock_layout.moc"
