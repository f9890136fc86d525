// The dock end to end on the offscreen platform: login, polling, moderation, rows, update banner,
// against the local service in this process.
#include <QtTest>

#include "local-vellora-service.hpp"
#include "test-browser.hpp"
#include "dock-probe.hpp"
#include "test-main.hpp"
#include "service-test-case.hpp"
#include "test-support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "ui/message-list.hpp"
#include "ui/row-list-widget.hpp"
#include "ui/vellora-dock.hpp"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

using Override = LocalVelloraService::Override;

namespace {

// Stands for OBS's theme where its file is missing.
constexpr char missingTheme[] = "(OBS's theme file is missing)";

// Builds one record in the service's JSON form, with a numeric amount of 50 and currency PLN; the
// rows tests expect the amount label to read "50.00 PLN" for it.
QJsonObject record(const QString &id, const QString &nickname)
{
	return QJsonObject{{"id", id},
			   {"nickname", nickname},
			   {"amount", 50},
			   {"currency", "PLN"},
			   {"created_at", "2024-02-03T18:05:00Z"}};
}

// Records numbered from..to-1 with ids "<prefix><n>"; every third has no message when asked.
QList<DonationMessage> records(const QString &prefix, int from, int to, bool someWithoutMessage = false)
{
	QList<DonationMessage> list;
	// Example: records("a", 0, 4, true) gives ids a0 to a3 and nicknames "Donor a0" to "Donor a3".
	// a0 and a3 have no message because 0 and 3 are multiples of three, while a1 and a2 carry
	// "Message 1" and "Message 2".
	for (int i = from; i < to; ++i) {
		DonationMessage record;
		record.id = prefix + QString::number(i);
		record.nickname = QStringLiteral("Donor %1%2").arg(prefix).arg(i);
		// An empty QString stands for "no message". designedRow below shows that such a row then
		// has no message label, so these rows are shorter than the others.
		record.message = someWithoutMessage && i % 3 == 0 ? QString() : QStringLiteral("Message %1").arg(i);
		record.amount = "5.00";
		list.append(record);
	}
	return list;
}

// Varied records: long and short messages, none, goals, long nicknames; ids "<prefix><n>".
QList<DonationMessage> variedRecords(const QString &prefix, int count)
{
	// Rows of mixed heights come from this list, so tests of scrolling and of rows made on demand
	// cover rows of different heights.
	QList<DonationMessage> list;
	for (int i = 0; i < count; ++i) {
		DonationMessage record;
		record.id = prefix + QString::number(i);
		// Every seventh record has the long nickname. Example: i = 7 gives the long nickname,
		// "Message 7" (7 % 3 == 1), amount "12.00", no goal (7 % 5 == 2) and the time 18:07.
		record.nickname = i % 7 == 0 ? QStringLiteral("A rather long nickname of donor %1").arg(i)
					     : QStringLiteral("Donor %1").arg(i);
		// Records with i % 3 == 0 keep an empty message. Records with i % 3 == 2 get the long text
		// repeated 1 + i % 4 times; for i = 2 that is three copies, so the row wraps over many
		// lines.
		if (i % 3 == 1)
			record.message = QStringLiteral("Message %1").arg(i);
		else if (i % 3 == 2)
			record.message =
				QStringLiteral(
					"A message long enough to wrap over several lines of the row, number %1, "
					"with a few more words for good measure")
					.arg(i)
					.repeated(1 + i % 4);
		// Amounts cycle through 5.00 to 54.00, so the amount labels differ in width.
		record.amount = QString::number(5 + i % 50) + ".00";
		record.currency = "PLN";
		// Goals fall on multiples of five: i = 0 gets "Goal 0", so record 0 has a long nickname, a
		// goal and no message.
		if (i % 5 == 0)
			record.goal = QStringLiteral("Goal %1").arg(i);
		// The minute is i % 60, so records past 59 repeat earlier times: i = 61 shows 18:01 again.
		// All records share one day.
		record.createdAt = QDateTime(QDate(2024, 5, 1), QTime(18, i % 60), Qt::UTC);
		list.append(record);
	}
	return list;
}

// The changes the service was sent, in order, as "<path> <action>".
QStringList moderationsSent(const LocalVelloraService &service)
{
	// Reads everything the service logged, so the result also covers changes sent by earlier
	// clicks in the same test.
	QStringList sent;
	for (const auto &request : service.requests()) {
		// The waiting list's path also starts with this prefix. Only the PATCH check keeps its
		// reads out of the result.
		if (request.method == "PATCH" && request.path.startsWith("/v1/moderation/moderate/"))
			sent.append(QString::fromUtf8(request.path) + " " +
				    QJsonDocument::fromJson(request.body).object().value("action").toString());
	}
	return sent;
}

// Empty when the row's ✓ and ✗ are both enabled and it is not dimmed ("sent": both disabled and
// dimmed), else what differs.
QString rowState(QWidget *row, bool sent)
{
	// A missing widget is reported as text instead of being dereferenced, so a failing QCOMPARE
	// against an empty string shows the reason.
	if (!row)
		return QStringLiteral("no row");
	const QList<QPushButton *> buttons = row->findChildren<QPushButton *>();
	// Exactly two buttons are expected. A donations row, which has none, gives "0 buttons".
	if (buttons.size() != 2)
		return QStringLiteral("%1 buttons").arg(buttons.size());
	for (QPushButton *b : buttons) {
		// A button whose enabled state equals `sent` is wrong. With sent true, both must be
		// disabled, so an enabled one is reported, for example "✓ is enabled".
		if (b->isEnabled() == sent)
			return QStringLiteral("%1 is %2").arg(b->text(), sent ? "enabled" : "disabled");
	}
	// Dimming is detected as any graphics effect on the row widget, whatever its kind.
	if ((row->graphicsEffect() != nullptr) != sent)
		return sent ? QStringLiteral("not dimmed") : QStringLiteral("dimmed");
	return QString();
}

// Every row's record id and nickname, in order, in both lists.
QStringList listed(QWidget *dock)
{
	QStringList shown;
	// The pending list comes first, and a "|" follows each list. Example: {"m1:Ala", "m2:Ola",
	// "|", "d1:Ela", "d2:Iza", "|"}, so a row that moves between lists also changes the result.
	for (QListWidget *list : {pendingList(dock), donationsList(dock)}) {
		for (int row = 0; row < list->count(); ++row) {
			// Reads the record stored on the item under Qt::UserRole rather than the row's labels,
			// so items whose widget has not been made are still listed.
			const DonationMessage record = list->item(row)->data(Qt::UserRole).value<DonationMessage>();
			shown.append(record.id + ":" + record.nickname);
		}
		shown.append("|");
	}
	return shown;
}

// The tests find the moderation buttons by these exact captions through button(), so a caption
// changed in the dock breaks the lookup.
const QString enableText = QString::fromUtf8("Włącz moderację");
const QString disableText = QString::fromUtf8("Wyłącz moderację");
const QString skipText = QString::fromUtf8("Pomiń");
} // namespace

// Each private slot is one test case run on ServiceTestCase's fixtures: service, transfers,
// runtime and browser. QtTest runs each _data slot first and then runs the test once per row it
// adds.
class DockTest : public ServiceTestCase {
	Q_OBJECT

public:
	// The status label is later expected to show this same text once the user info arrives.
	DockTest() : ServiceTestCase(QStringLiteral("Streamer Ala")) {}

private Q_SLOTS:

	void slotsInMetaObjectOrder();
	void startWithStoredTokens();
	void loginThroughTheBrowserThenLogout();
	void failedLoginShowsTheWarningBox();
	void moderationStatusColoursTheButtons_data();
	void moderationStatusColoursTheButtons();
	void replyAfterLogoutIsDropped();
	void rows_data();
	void rows();
	void rowButtonsModerateTheirOwnMessage_data();
	void rowButtonsModerateTheirOwnMessage();
	void skipButtonSkipsTheAlert();
	void updateBanner_data();
	void updateBanner();
	void refusedRefreshShowsTheLoggedOutState();
	void rebuildKeepsTheScrollPosition();
	void serviceErrorsChangeNothingVisible();
	void updatedListsMatchARebuild_data();
	void updatedListsMatchARebuild();
	void interruptedBuildsEndAsARebuildOfTheLastReply();
	void longTextsDifferingInTheMiddleAreNotTakenForEachOther();
	void longTextsAreShownBounded_data();
	void longTextsAreShownBounded();
	void longDetailsAreShownBounded_data();
	void longDetailsAreShownBounded();
	void rowButtonsKeepTheirSizeUnderATheme_data();
	void rowButtonsKeepTheirSizeUnderATheme();
	void serviceTextsAreShownAsText_data();
	void serviceTextsAreShownAsText();
	void rowsInSightSitOverTheirItems();
	void rowsAreMadeNearSightOnly();
	void rowsMadeOnDemandLookLikeRowsBuiltWhole();
	void repliesWhileScrollingKeepEveryRowInSightRight();
	void aSentRowSendsNothingMore_data();
	void aSentRowSendsNothingMore();
	void aFailedChangeMakesTheRowUsableAgain_data();
	void aFailedChangeMakesTheRowUsableAgain();
	void staleListsAreSaid_data();
	void staleListsAreSaid();

private:
	// Calls the dock's private slot by name through the meta-object, so a test gets a poll at once
	// instead of waiting for the 5 s timer.
	void poll(VelloraDock &dock) { QMetaObject::invokeMethod(&dock, "pollData"); }
	// Hands the dock a pending list as a reply would; unless told not to, waits until its rows are all
	// built (they are built a slice at a time). False when that takes too long.
	static bool givePending(VelloraDock &dock, const QList<DonationMessage> &records, bool wait = true)
	{
		// The dock lives in this thread, so the default connection calls the slot directly. By the
		// time the call returns, the first slice of rows is already built.
		QMetaObject::invokeMethod(&dock, "onPendingMessagesReceived", Q_ARG(QList<DonationMessage>, records));
		// Fetches the pending list's builder, whose building() stays true while slices remain.
		MessageList *rows = messageList(&dock, true);
		// With wait false this returns true at once. Otherwise it is false when the builder is
		// missing or still building after 60 s.
		return !wait || (rows && QTest::qWaitFor([rows]() { return !rows->building(); }, 60000));
	}
};

// Checks only the methods VelloraDock declares itself, from methodOffset onward. Each must be a
// private slot, and the list must match exactly and in order, so adding a signal or any slot fails
// here until the list is updated.
void DockTest::slotsInMetaObjectOrder()
{
	const QMetaObject &meta = VelloraDock::staticMetaObject;
	QStringList methods;
	// Other tests call several of these slots by their string signatures, so renaming one also
	// breaks those calls.
	for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
		QCOMPARE(meta.method(i).methodType(), QMetaMethod::Slot);
		QCOMPARE(meta.method(i).access(), QMetaMethod::Private);
		methods.append(QString::fromLatin1(meta.method(i).methodSignature()));
	}
	QCOMPARE(methods,
		 (QStringList{"onLoginClicked()", "onLogoutClicked()", "onEnableModerationClicked()",
			      "onDisableModerationClicked()", "onSkipNotificationClicked()",
			      "onToggleModerationClicked()", "onModerationRequested(QString,bool)",
			      "onAuthenticationComplete(bool)", "onUserInfoReceived(QString)",
			      "onModerationStatusReceived(bool)", "onPendingMessagesReceived(QList<DonationMessage>)",
			      "onDonationsReceived(QList<DonationMessage>)", "onApiError(QString)",
			      "onModerationFailed(QString)", "onUpdateAvailable(QString,QString)", "onUpdateClicked()",
			      "pollData()"}));
}

void DockTest::startWithStoredTokens()
{
	// Writes tokens where the dock reads them, so the dock starts logged in without going through
	// the browser.
	storeLogin(*service, runtime->tokenFile());
	service->setDonations(QJsonArray{record("d1", "Ala")});
	VelloraDock dock(*transfers);
	// Logged-in buttons at once, the name only after its reply.
	QVERIFY(button(&dock, "Zaloguj")->isHidden());
	QVERIFY(!button(&dock, "Wyloguj")->isHidden());
	for (const QString &text : {enableText, skipText, disableText})
		QVERIFY(button(&dock, text)->isEnabled());
	// Until the /v1/me reply arrives, the status still reads as logged out even though the
	// logged-in buttons already show.
	QCOMPARE(statusLabel(&dock)->text(), QStringLiteral("Nie zalogowano"));
	QTRY_COMPARE(statusLabel(&dock)->text(), QStringLiteral("Streamer Ala"));
	QCOMPARE(service->requestsTo("/v1/me").size(), 1);
	// Sent with the user info, on threads of their own: they may reach the service after its answer.
	QTRY_COMPARE(service->requestsTo("/v1/moderation").size(), 1);
	QTRY_COMPARE(service->requestsTo("/extensions/details/obs").size(), 1);

	// Rows come with the first tick, five seconds later.
	QCOMPARE(pollTimer(&dock)->interval(), 5000);
	// Polling starts at construction when tokens are found, before any reply.
	QVERIFY(pollTimer(&dock)->isActive());
	QCOMPARE(donationsList(&dock)->count(), 0);
	// The 8 s limit leaves 3 s beyond the 5 s first tick for the donations reply.
	QTRY_COMPARE_WITH_TIMEOUT(donationsList(&dock)->count(), 1, 8000);
	// Moderation is off at the service: the pending list is not read.
	QCOMPARE(service->requestsTo("/v1/moderation/moderate/pending-messages").size(), 0);
}

void DockTest::loginThroughTheBrowserThenLogout()
{
	// Moderation is on at the service, so a tick reads the waiting list as well as the donations.
	service->setModerationEnabled(true);
	service->setPendingMessages(QJsonArray{record("m1", "Ola")});
	service->setDonations(QJsonArray{record("d1", "Ala")});
	VelloraDock dock(*transfers);
	// No tokens are stored yet, so nothing polls before the login.
	QVERIFY(!pollTimer(&dock)->isActive());
	QTest::mouseClick(button(&dock, "Zaloguj"), Qt::LeftButton);
	// The 10 s limit covers the browser round trip, the token exchange and the user info reply.
	QTRY_COMPARE_WITH_TIMEOUT(statusLabel(&dock)->text(), QStringLiteral("Streamer Ala"), 10000);
	QVERIFY(!button(&dock, "Wyloguj")->isHidden());
	QVERIFY(pollTimer(&dock)->isActive());
	// The buttons follow the moderation status reply: disable is usable and enable is not, because
	// moderation is on.
	QTRY_VERIFY(button(&dock, disableText)->isEnabled() && !button(&dock, enableText)->isEnabled());

	// Polls by hand so the rows arrive without waiting for the timer.
	poll(dock);
	QTRY_COMPARE(pendingList(&dock)->count(), 1);
	QTRY_COMPARE(donationsList(&dock)->count(), 1);

	QTest::mouseClick(button(&dock, "Wyloguj"), Qt::LeftButton);
	// Checked straight after the click with no waiting, so logout clears the dock synchronously.
	QCOMPARE(statusLabel(&dock)->text(), QStringLiteral("Nie zalogowano"));
	QVERIFY(!button(&dock, "Zaloguj")->isHidden());
	QVERIFY(button(&dock, "Wyloguj")->isHidden());
	QCOMPARE(pendingList(&dock)->count(), 0);
	QCOMPARE(donationsList(&dock)->count(), 0);
	QVERIFY(!pollTimer(&dock)->isActive());
	// The last colours stay on the disabled buttons.
	QVERIFY(!button(&dock, disableText)->isEnabled());
	QCOMPARE(button(&dock, disableText)->styleSheet(), QStringLiteral("background-color: #c0392b;"));
	// Logout deletes the token file, so a later start would not be logged in.
	QVERIFY(!QFile::exists(runtime->tokenFile()));

	// A tick after logout must reach the service with nothing: the request count is compared
	// before the tick and after all transfers settle.
	const int before = service->requests().size();
	poll(dock);
	QVERIFY(waitUntilSettled());
	QCOMPARE(service->requests().size(), before);
}

void DockTest::failedLoginShowsTheWarningBox()
{
	// The token exchange answers 400, so the login fails after the browser step.
	service->setOverride("/oauth/token", Override::reply(400, R"({"error":"invalid_grant"})"));
	VelloraDock dock(*transfers);
	QString title, text;
	QMessageBox::StandardButtons buttons;
	// QMessageBox runs its own event loop while shown. A 20 ms timer fires inside that loop,
	// records the box, checks its icon and parent, and accepts it so the test is not stuck.
	QTimer closer;
	connect(&closer, &QTimer::timeout, this, [&]() {
		if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
			title = box->windowTitle();
			text = box->text();
			buttons = box->standardButtons();
			QCOMPARE(box->icon(), QMessageBox::Warning);
			QCOMPARE(box->parentWidget(), &dock);
			box->accept();
		}
	});
	closer.start(20);
	LogCapture log;
	QTest::mouseClick(button(&dock, "Zaloguj"), Qt::LeftButton);
	// The title is filled only by the timer, so waiting for it also waits for the box to appear.
	QTRY_COMPARE_WITH_TIMEOUT(title, QString::fromUtf8("Błąd logowania"), 10000);
	QCOMPARE(text, QString::fromUtf8("Nie udało się zalogować do Vellora"));
	QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
	// LogCapture collects the plugin's log lines from its creation onward.
	QVERIFY(log.contains("[vellora-obs-plugin] Vellora: Authentication failed"));
	QVERIFY(!button(&dock, "Zaloguj")->isHidden());
	QCOMPARE(statusLabel(&dock)->text(), QStringLiteral("Nie zalogowano"));
}

void DockTest::moderationStatusColoursTheButtons_data()
{
	QTest::addColumn<bool>("enabled");
	QTest::newRow("on") << true;
	QTest::newRow("off") << false;
}

// The button for the state already in force is disabled, and the other is enabled and coloured.
// With moderation on, disable is enabled in #c0392b and enable has no style sheet; with it off,
// enable is enabled in #27ae60.
void DockTest::moderationStatusColoursTheButtons()
{
	QFETCH(bool, enabled);
	storeLogin(*service, runtime->tokenFile());
	service->setModerationEnabled(enabled);
	VelloraDock dock(*transfers);
	QPushButton *enable = button(&dock, enableText);
	QPushButton *disable = button(&dock, disableText);
	// Before the status reply, enable and disable are both enabled. Waiting until they differ
	// waits for the reply.
	QTRY_VERIFY(enable->isEnabled() != disable->isEnabled());
	QCOMPARE(disable->isEnabled(), enabled);
	QCOMPARE(enable->styleSheet(), enabled ? QString() : QStringLiteral("background-color: #27ae60;"));
	QCOMPARE(disable->styleSheet(), enabled ? QStringLiteral("background-color: #c0392b;") : QString());
	QVERIFY(button(&dock, skipText)->isEnabled());

	// Switching goes to the service; the buttons follow only its confirmation.
	QTest::mouseClick(enabled ? disable : enable, Qt::LeftButton);
	QTRY_COMPARE(disable->isEnabled(), !enabled);
	// The service's own state has flipped too, so the click sent a change rather than only
	// recolouring.
	QCOMPARE(service->moderationEnabled(), !enabled);

	// The toggle slot asks for the opposite of the last status.
	QMetaObject::invokeMethod(&dock, "onToggleModerationClicked");
	QTRY_COMPARE(disable->isEnabled(), enabled);
	QCOMPARE(service->moderationEnabled(), enabled);
}

// What was asked under a login that has since ended stays out of the logged-out dock: no rows, and no
// moderation buttons to press.
void DockTest::replyAfterLogoutIsDropped()
{
	// Moderation is on, so a tick reads both lists, and both reads can be held at once.
	storeLogin(*service, runtime->tokenFile());
	service->setModerationEnabled(true);
	service->setPendingMessages(QJsonArray{record("m1", "Ola")});
	service->setDonations(QJsonArray{record("d1", "Ala"), record("d2", "Ola")});
	VelloraDock dock(*transfers);
	QTRY_VERIFY(!button(&dock, enableText)->isEnabled());
	// Lets the startup requests finish before any override, so the held ones are this tick's
	// reads.
	QVERIFY(waitUntilSettled());
	// Two held at once: as many as the transfer threads of a two-core machine.
	const QStringList paths{"/v1/moderation/moderate/pending-messages", "/v1/donations"};
	for (const QString &path : paths)
		service->setOverride(path, Override::held());
	QMetaObject::invokeMethod(&dock, "pollData");
	// heldCount shows that each read reached the service before the logout.
	QTRY_COMPARE(service->heldCount("/v1/donations"), 1);
	QTRY_COMPARE(service->heldCount("/v1/moderation/moderate/pending-messages"), 1);
	QTest::mouseClick(button(&dock, "Wyloguj"), Qt::LeftButton);
	QCOMPARE(donationsList(&dock)->count(), 0);
	for (const QString &path : paths)
		service->release(path);
	QVERIFY(waitUntilSettled());
	// Delivers the late replies that were queued to this thread, so the check sees whatever the
	// dock did with them.
	QCoreApplication::processEvents();
	QCOMPARE(donationsList(&dock)->count(), 0);
	QCOMPARE(pendingList(&dock)->count(), 0);
	QCOMPARE(statusLabel(&dock)->text(), QStringLiteral("Nie zalogowano"));
	// The moderation and skip buttons stay disabled after a reply from the ended login.
	for (const QString &text : {enableText, skipText, disableText})
		QVERIFY(!button(&dock, text)->isEnabled());
}

void DockTest::rows_data()
{
	// For every row, the same object is given as both waiting message and donation; `pending`
	// picks which list's row is checked.
	QTest::addColumn<QJsonObject>("json");
	QTest::addColumn<bool>("pending");
	QTest::addColumn<QStringList>("texts"); // the row's labels, top to bottom, left to right
	QTest::newRow("donation without message and goal")
		<< record("d1", "Ala") << false << QStringList{"Ala", "50.00 PLN", "03.02 18:05"};
	QJsonObject full = record("m1", "<b>Ola</b>");
	full.insert("message_content", "Pozdrawiam <i>serdecznie</i>");
	full.insert("goal", QJsonObject{{"name", "<b>Mikrofon</b>"}});
	full.insert("currency", "");
	// Markup is kept verbatim, and the empty currency leaves the trailing space in "50.00 ".
	QTest::newRow("pending with markup everywhere") << full << true
							<< QStringList{"<b>Ola</b>", "Pozdrawiam <i>serdecznie</i>",
								       "50.00 ", "03.02 18:05", "| <b>Mikrofon</b>"};
	// An empty object gives an empty nickname, " " from an empty amount, a space and an empty
	// currency, and an empty time. It has no message or goal.
	QTest::newRow("empty record") << QJsonObject() << true << QStringList{"", " ", ""};
}

void DockTest::rows()
{
	QFETCH(QJsonObject, json);
	QFETCH(bool, pending);
	QFETCH(QStringList, texts);
	storeLogin(*service, runtime->tokenFile());
	service->setModerationEnabled(true);
	service->setPendingMessages(QJsonArray{json});
	service->setDonations(QJsonArray{json});
	VelloraDock dock(*transfers);
	// Waits for the status reply that shows moderation on. startWithStoredTokens shows that the
	// waiting list is read only under that status.
	QTRY_VERIFY(!button(&dock, enableText)->isEnabled());
	poll(dock);
	QListWidget *list = pending ? pendingList(&dock) : donationsList(&dock);
	QTRY_COMPARE(list->count(), 1);

	QWidget *row = rowAt(list, 0);
	auto *rowLayout = qobject_cast<QVBoxLayout *>(row->layout());
	QCOMPARE(rowLayout->contentsMargins(), QMargins(8, 6, 8, 6));
	QCOMPARE(rowLayout->spacing(), 4);
	// Relies on findChildren returning the labels in the order the row adds them: nickname,
	// message, amount, time, goal.
	const auto labels = row->findChildren<QLabel *>();
	QStringList shown;
	for (QLabel *label : labels)
		shown.append(label->text());
	QCOMPARE(shown, texts);

	// Every text from the service is plain, never markup.
	QCOMPARE(labels.at(0)->textFormat(), Qt::PlainText);
	QCOMPARE(labels.at(0)->styleSheet(), QStringLiteral("font-weight: bold; font-size: 13px;"));
	QVERIFY(!labels.at(0)->wordWrap());
	// Five texts mean a message and a goal, which only the markup row has. With three texts the
	// amount is label 1 and the time label 2.
	const bool hasMessage = texts.size() == 5;
	if (hasMessage) {
		QCOMPARE(labels.at(1)->textFormat(), Qt::PlainText);
		QVERIFY(labels.at(1)->wordWrap());
		QCOMPARE(labels.at(1)->styleSheet(), QStringLiteral("color: #bdc3c7;"));
		QCOMPARE(labels.last()->textFormat(), Qt::PlainText);
		QCOMPARE(labels.last()->styleSheet(), QStringLiteral("color: #3498db; font-size: 11px;"));
	}
	QLabel *amount = labels.at(hasMessage ? 2 : 1);
	QCOMPARE(amount->styleSheet(), QStringLiteral("color: #27ae60; font-weight: bold;"));
	QCOMPARE(amount->textFormat(), Qt::PlainText);
	QCOMPARE(labels.at(hasMessage ? 3 : 2)->textFormat(), Qt::PlainText);
	QCOMPARE(labels.at(hasMessage ? 3 : 2)->styleSheet(), QStringLiteral("color: gray; font-size: 11px;"));

	// The details line is the row layout's last item, holding the amount, the time, the goal and
	// any buttons.
	auto *details = qobject_cast<QHBoxLayout *>(rowLayout->itemAt(rowLayout->count() - 1)->layout());
	QCOMPARE(details->spacing(), 8);
	const auto buttons = row->findChildren<QPushButton *>();
	// Only waiting rows carry buttons; donation rows have none.
	QCOMPARE(buttons.size(), pending ? 2 : 0);
	if (pending) {
		QCOMPARE(buttons.at(0)->text(), QString::fromUtf8("✓"));
		QCOMPARE(buttons.at(1)->text(), QString::fromUtf8("✗"));
		for (QPushButton *b : buttons) {
			QCOMPARE(b->size(), QSize(28, 28));
			// Both buttons carry the record's id in "messageId", which ties a click to its
			// message.
			QCOMPARE(b->property("messageId").toString(), json.value("id").toString());
		}
		QCOMPARE(buttons.at(0)->styleSheet(),
			 QStringLiteral("background-color: #27ae60; color: white; font-weight: bold; padding: 0px;"));
		QCOMPARE(buttons.at(1)->styleSheet(),
			 QStringLiteral("background-color: #c0392b; color: white; font-weight: bold; padding: 0px;"));
	}
	// Each item is 8 px taller than its row's size hint. Later tests check the same relation after
	// rebuilds and scrolls.
	QCOMPARE(list->item(0)->sizeHint(), row->sizeHint() + QSize(0, 8));
}

void DockTest::rowButtonsModerateTheirOwnMessage_data()
{
	QTest::addColumn<int>("buttonIndex");
	QTest::addColumn<QByteArray>("action");
	QTest::newRow("accept") << 0 << QByteArray("accept");
	QTest::newRow("reject") << 1 << QByteArray("reject");
}

void DockTest::rowButtonsModerateTheirOwnMessage()
{
	QFETCH(int, buttonIndex);
	QFETCH(QByteArray, action);
	storeLogin(*service, runtime->tokenFile());
	service->setModerationEnabled(true);
	// With three records the middle one, m2, is clicked, so a button that acted on the first or
	// last row would be caught.
	service->setPendingMessages(QJsonArray{record("m1", "Ala"), record("m2", "Ola"), record("m3", "Ela")});
	VelloraDock dock(*transfers);
	QTRY_VERIFY(!button(&dock, enableText)->isEnabled());
	poll(dock);
	QTRY_COMPARE(pendingList(&dock)->count(), 3);

	MessageRow *row = messageRow(rowAt(pendingList(&dock), 1));
	QTest::mouseClick(buttonIndex == 0 ? row->acceptButton() : row->rejectButton(), Qt::LeftButton);
	QTRY_COMPARE(pendingList(&dock)->count(), 2);
	const auto requests = service->requestsTo("/v1/moderation/moderate/m2");
	QCOMPARE(requests.size(), 1);
	QVERIFY(requests.first().body.contains("\"action\": \"" + action + "\""));
	// At this service an accepted message moves into the donations; a rejected one leaves them
	// empty.
	QCOMPARE(service->donations().size(), action == "accept" ? 1 : 0);
}

void DockTest::skipButtonSkipsTheAlert()
{
	storeLogin(*service, runtime->tokenFile());
	VelloraDock dock(*transfers);
	QTest::mouseClick(button(&dock, skipText), Qt::LeftButton);
	// Skipping needs only a login, not moderation; the service counts each skip.
	QTRY_COMPARE(service->skipCount(), 1);
}

void DockTest::updateBanner_data()
{
	QTest::addColumn<QString>("address");
	QTest::addColumn<bool>("shown");
	// Only the http and https rows show the banner. Empty, file and custom-scheme addresses keep
	// it hidden.
	QTest::newRow("https") << "https://vellora.example/download" << true;
	QTest::newRow("http") << "http://vellora.example/download" << true;
	QTest::newRow("empty") << "" << false;
	QTest::newRow("file") << "file:///etc/passwd" << false;
	QTest::newRow("custom handler") << "ms-settings:privacy" << false;
}

void DockTest::updateBanner()
{
	QFETCH(QString, address);
	QFETCH(bool, shown);
	service->setUpdateDocument(QJsonObject{{"version", "2.0.0"}, {"download_url", address}});
	browser->follow = false;
	LogCapture log;
	VelloraDock dock(*transfers);
	// The banner is taken as the download button's parent widget.
	QWidget *banner = button(&dock, "Pobierz")->parentWidget();
	QTRY_VERIFY(log.contains("[vellora-obs-plugin] Vellora: Update available: 2.0.0"));
	QCOMPARE(!banner->isHidden(), shown);
	// The slot is called directly even when the banner is hidden, so the slot itself must open
	// nothing for the refused addresses. opened then stays empty.
	QMetaObject::invokeMethod(&dock, "onUpdateClicked");
	QCOMPARE(browser->opened.size(), shown ? 1 : 0);
	if (shown)
		QCOMPARE(browser->opened.first(), QUrl(address));
}

void DockTest::refusedRefreshShowsTheLoggedOutState()
{
	storeLogin(*service, runtime->tokenFile());
	service->setDonations(QJsonArray{record("d1", "Ala")});
	VelloraDock dock(*transfers);
	poll(dock);
	QTRY_COMPARE(donationsList(&dock)->count(), 1);

	// Tokens are expired and the refresh is refused, so the next tick's refresh fails and the dock
	// logs out.
	service->expireAccessTokens();
	service->setOverride("/oauth/token", Override::reply(400, R"({"error":"invalid_grant"})"));
	LogCapture log;
	poll(dock);
	QTRY_VERIFY(log.contains("Vellora: Logged out"));
	// A second tick after the forced logout must bring back neither rows nor polling.
	poll(dock);
	QVERIFY(!button(&dock, "Zaloguj")->isHidden());
	QCOMPARE(statusLabel(&dock)->text(), QStringLiteral("Nie zalogowano"));
	QCOMPARE(donationsList(&dock)->count(), 0);
	QVERIFY(!pollTimer(&dock)->isActive());
}

void DockTest::rebuildKeepsTheScrollPosition()
{
	storeLogin(*service, runtime->tokenFile());
	QJsonArray many;
	for (int i = 0; i < 60; ++i)
		many.append(record(QString::number(i), QStringLiteral("Donor %1").arg(i)));
	service->setDonations(many);
	VelloraDock dock(*transfers);
	// A shown and sized dock gives the list a real viewport. Sixty rows overflow it, so the scroll
	// bar gets a range above 10.
	dock.resize(320, 500);
	dock.show();
	poll(dock);
	QListWidget *list = donationsList(&dock);
	QTRY_COMPARE(list->count(), 60);
	QScrollBar *bar = list->verticalScrollBar();
	QVERIFY(bar->maximum() > 10);
	bar->setValue(bar->maximum() / 2);
	const int position = bar->value();

	// One record is added on top, above the viewport. The scroll bar's value is expected to stay
	// the same after the rebuild.
	many.prepend(record("new", "Newcomer"));
	service->setDonations(many);
	poll(dock);
	QTRY_COMPARE(list->count(), 61);
	QCOMPARE(bar->value(), position);
}

void DockTest::serviceErrorsChangeNothingVisible()
{
	storeLogin(*service, runtime->tokenFile());
	service->setDonations(QJsonArray{record("d1", "Ala")});
	VelloraDock dock(*transfers);
	QTRY_COMPARE(statusLabel(&dock)->text(), QStringLiteral("Streamer Ala"));
	poll(dock);
	QTRY_COMPARE(donationsList(&dock)->count(), 1);

	LogCapture log;
	// All three paths answer 500 until clearOverrides.
	for (const char *path : {"/v1/moderation", "/v1/donations", "/v1/me"})
		service->setOverride(path, Override::reply(500, "down"));
	poll(dock);
	// Each failure logs a line that starts "Vellora API error: HTTP 500: "; the tick here yields
	// two of them.
	QTRY_COMPARE(log.matching("[vellora-obs-plugin] Vellora API error: HTTP 500: ").size(), 2);
	QCOMPARE(donationsList(&dock)->count(), 1);
	QCOMPARE(statusLabel(&dock)->text(), QStringLiteral("Streamer Ala"));
	// Errors neither log out nor stop polling, so the next tick can recover.
	QVERIFY(pollTimer(&dock)->isActive());

	// The next good reply brings the lists back up to date.
	service->clearOverrides();
	service->addDonation(record("d2", "Ola"));
	poll(dock);
	QTRY_COMPARE(donationsList(&dock)->count(), 2);
}

// rowsKept counts rows of the new list that are the very widgets of the old one. In "new on top",
// a, b and c keep theirs and n gets a new one, giving 3; in "same id, new text", the changed
// nickname forces a new row, giving 0.
void DockTest::updatedListsMatchARebuild_data()
{
	// Records as "id:nickname"; the second list replaces the first.
	QTest::addColumn<QStringList>("before");
	QTest::addColumn<QStringList>("after");
	QTest::addColumn<int>("rowsKept");
	QTest::newRow("nothing new") << QStringList{"a:A", "b:B"} << QStringList{"a:A", "b:B"} << 2;
	QTest::newRow("new on top") << QStringList{"a:A", "b:B", "c:C"} << QStringList{"n:N", "a:A", "b:B", "c:C"} << 3;
	QTest::newRow("one moderated away") << QStringList{"a:A", "b:B", "c:C"} << QStringList{"a:A", "c:C"} << 2;
	QTest::newRow("reordered") << QStringList{"a:A", "b:B", "c:C"} << QStringList{"c:C", "a:A", "b:B"} << 1;
	QTest::newRow("duplicates") << QStringList{"a:A", "a:A", "b:B"} << QStringList{"a:A", "b:B", "a:A"} << 2;
	QTest::newRow("all new") << QStringList{"a:A", "b:B"} << QStringList{"x:X", "y:Y", "z:Z"} << 0;
	QTest::newRow("emptied") << QStringList{"a:A", "b:B"} << QStringList() << 0;
	QTest::newRow("same id, new text") << QStringList{"a:A"} << QStringList{"a:Ala"} << 0;
	// The same moment written in another zone shows another time.
	QTest::newRow("same moment, other zone")
		<< QStringList{"a:A@2024-05-01T18:30:00Z", "b:B@2024-05-01T18:30:00Z"}
		<< QStringList{"a:A@2024-05-01T20:30:00+02:00", "b:B@2024-05-01T18:30:00Z"} << 1;
}

void DockTest::updatedListsMatchARebuild()
{
	QFETCH(QStringList, before);
	QFETCH(QStringList, after);
	QFETCH(int, rowsKept);
	// Parses "id:nickname@time". For "a:A", section(':', 0, 0) gives "a", section('@', 0,
	// 0).section(':', 1) gives "A", and the missing '@' leaves an invalid time.
	auto records = [](const QStringList &entries) {
		QList<DonationMessage> list;
		for (const QString &entry : entries) {
			DonationMessage record;
			record.id = entry.section(':', 0, 0);
			record.nickname = entry.section('@', 0, 0).section(':', 1);
			record.createdAt = QDateTime::fromString(entry.section('@', 1), Qt::ISODate);
			record.amount = "5.00";
			list.append(record);
		}
		return list;
	};
	VelloraDock dock(*transfers);
	QListWidget *list = pendingList(&dock);
	QVERIFY(givePending(dock, records(before)));
	// Guarded: a deleted row's address may be reused by a new row.
	QList<QPointer<QWidget>> firstRows;
	for (int i = 0; i < list->count(); ++i)
		firstRows.append(rowAt(list, i));

	QVERIFY(givePending(dock, records(after)));
	// The rebuilt list matches the new reply in length whatever was kept.
	QCOMPARE(list->count(), after.size());
	int kept = 0;
	for (int i = 0; i < list->count(); ++i) {
		QWidget *row = rowAt(list, i);
		QVERIFY(row);
		kept += std::any_of(firstRows.begin(), firstRows.end(),
				    [row](const QPointer<QWidget> &first) { return first && first.data() == row; });
		QCOMPARE(messageRow(row)->nicknameLabel()->text(), after.at(i).section('@', 0, 0).section(':', 1));
		const QDateTime time = QDateTime::fromString(after.at(i).section('@', 1), Qt::ISODate);
		// For "same moment, other zone", the +02:00 entry is shown as 20:30 and the Z entry as
		// 18:30. Row a's text changes, so only b is kept, giving 1.
		QCOMPARE(messageRow(row)->timeLabel()->text(), time.toString("dd.MM HH:mm"));
		const auto buttons = row->findChildren<QPushButton *>();
		QCOMPARE(buttons.size(), 2);
		QCOMPARE(messageRow(row)->acceptButton()->property("messageId").toString(),
			 after.at(i).section(':', 0, 0));
		// The item-to-row size relation holds for kept and new rows alike.
		QCOMPARE(list->item(i)->sizeHint(), row->sizeHint() + QSize(0, 8));
	}
	QCOMPARE(kept, rowsKept);

	// The buttons of a kept row still moderate their own message.
	if (rowsKept > 0) {
		// Tokens are stored only now, and the service gets a waiting record under the first row's
		// id, so the reject click can reach it.
		storeLogin(*service, runtime->tokenFile());
		service->setPendingMessages(QJsonArray{record(after.first().section(':', 0, 0), "x")});
		QTest::mouseClick(messageRow(rowAt(list, 0))->rejectButton(), Qt::LeftButton);
		QTRY_COMPARE(service->requestsTo("/v1/moderation/moderate/" + after.first().section(':', 0, 0)).size(),
			     1);
	}
}

void DockTest::interruptedBuildsEndAsARebuildOfTheLastReply()
{
	// No login is stored: all rows come through givePending, not the service.
	VelloraDock dock(*transfers);
	dock.resize(320, 600);
	dock.show();
	QListWidget *list = pendingList(&dock);
	MessageList *pendingRows = messageList(&dock, true);
	QVERIFY(pendingRows);

	const QList<DonationMessage> first = records("a", 0, 1000);
	// One slice a turn for all lists: a slice of an earlier test's list may have run in this turn.
	QCoreApplication::processEvents();
	// wait false leaves the build part-way, so the checks below run during it.
	givePending(dock, first, false);
	// The first slice is built at once, the rest later: the window answers in between.
	const int builtAtOnce = list->count();
	// A thousand records need more than one slice, so the list holds some rows but not all of
	// them.
	QVERIFY2(builtAtOnce > 0 && builtAtOnce < 1000, qPrintable(QString::number(builtAtOnce)));
	QVERIFY(pendingRows->building());

	// A row already shown works while the rest is built.
	QTest::mouseClick(messageRow(rowAt(list, 0))->acceptButton(), Qt::LeftButton);
	// The accept on a row built in the first slice reaches the service while later slices are
	// pending.
	QTRY_COMPARE(service->requestsTo("/v1/moderation/moderate/a0").size(), 1);

	// Replies that arrive during a build take over from it, however far it got.
	QTRY_VERIFY(list->count() > builtAtOnce);
	// The second reply has b0 to b299 followed by a700 to a899, 500 records. It arrives while the
	// first build is still running.
	givePending(dock, records("b", 0, 300) + first.mid(700, 200), false);
	// One turn lets the second build start before the third reply replaces it.
	QCoreApplication::processEvents();
	// The last reply has a100 to a149, c0 to c399 and a750 to a849: 550 records mixing rows the
	// first build may have made, new ones, and ones it may not have reached.
	const QList<DonationMessage> last = first.mid(100, 50) + records("c", 0, 400) + first.mid(750, 100);
	givePending(dock, last, false);
	QTRY_VERIFY_WITH_TIMEOUT(!pendingRows->building(), 60000);

	// Only the last reply counts: 550 rows, each matching its record's nickname, message and id in
	// order.
	QCOMPARE(list->count(), last.size());
	for (int i = 0; i < list->count(); ++i) {
		QWidget *row = rowAt(list, i);
		QVERIFY(row);
		QCOMPARE(messageRow(row)->nicknameLabel()->text(), last.at(i).nickname);
		QCOMPARE(messageRow(row)->messageLabel()->text(), last.at(i).message);
		QCOMPARE(messageRow(row)->acceptButton()->property("messageId").toString(), last.at(i).id);
		QCOMPARE(list->item(i)->sizeHint(), row->sizeHint() + QSize(0, 8));
	}
}

void DockTest::longTextsDifferingInTheMiddleAreNotTakenForEachOther()
{
	VelloraDock dock(*transfers);
	QListWidget *list = pendingList(&dock);
	DonationMessage record;
	record.id = "a";
	record.nickname = "A";
	record.amount = "5.00";
	// Both messages are 1000 characters and differ only at index 500, so a comparison by length,
	// start or end alone would keep the old row.
	record.message = QString(1000, 'm');
	record.message[500] = 'X';
	QVERIFY(givePending(dock, {record}));
	QCOMPARE(list->count(), 1);
	const QPointer<QWidget> first = rowAt(list, 0);

	DonationMessage changed = record;
	changed.message[500] = 'Y';
	QVERIFY(givePending(dock, {changed}));
	QCOMPARE(list->count(), 1);
	// The null pointer shows the old row was deleted and a new one built for the changed text.
	QVERIFY(first.isNull());
	QCOMPARE(messageRow(rowAt(list, 0))->messageLabel()->text(), changed.message);
}

void DockTest::longTextsAreShownBounded_data()
{
	QTest::addColumn<QString>("nickname");
	QTest::addColumn<QString>("message");
	QTest::addColumn<QString>("shownNickname");
	QTest::addColumn<QString>("shownMessage");
	// U+2026, the single ellipsis character that ends each cut text.
	const QChar ellipsis(0x2026);
	QTest::newRow("at the limits") << QString(200, 'n') << QString(2000, 'm') << QString(200, 'n')
				       << QString(2000, 'm');
	// One over the limit is cut to the limit minus one plus the ellipsis, so nicknames still show
	// 200 units and messages 2000.
	QTest::newRow("one over") << QString(201, 'n') << QString(2001, 'm') << QString(199, 'n') + ellipsis
				  << QString(1999, 'm') + ellipsis;
	QTest::newRow("a megabyte") << QString(300000, 'n') << QString(1 << 20, 'm') << QString(199, 'n') + ellipsis
				    << QString(1999, 'm') + ellipsis;
	// An emoji is two UTF-16 units: never cut between them.
	const QString emoji = QString::fromUtf8("\xF0\x9F\x92\x9C");
	// 198 units, then the emoji's two, then "tail" is over 200. Cutting at 199 would split the
	// pair, so the whole emoji is dropped: 198 plus the ellipsis, 199 units.
	QTest::newRow("emoji at the cut") << QString(198, 'n') + emoji + "tail" << QString(1998, 'm') + emoji + "tail"
					  << QString(198, 'n') + ellipsis << QString(1998, 'm') + ellipsis;
}

void DockTest::longTextsAreShownBounded()
{
	QFETCH(QString, nickname);
	QFETCH(QString, message);
	QFETCH(QString, shownNickname);
	QFETCH(QString, shownMessage);
	storeLogin(*service, runtime->tokenFile());
	QJsonObject long_ = record("d1", nickname);
	long_.insert("message_content", message);
	service->setDonations(QJsonArray{long_});
	LogCapture log;
	VelloraDock dock(*transfers);
	poll(dock);
	QListWidget *list = donationsList(&dock);
	QTRY_COMPARE(list->count(), 1);
	MessageRow *row = messageRow(rowAt(list, 0));
	QCOMPARE(row->nicknameLabel()->text(), shownNickname);
	QCOMPARE(row->messageLabel()->text(), shownMessage);
	// A record's texts are cut once, for its item and its row alike.
	const int cut = int(nickname.size() > 200) + int(message.size() > 2000);
	QCOMPARE(log.matching("is shown cut to").size(), cut);
}

void DockTest::longDetailsAreShownBounded_data()
{
	QTest::addColumn<QString>("member");
	QTest::addColumn<QJsonValue>("value");
	QTest::addColumn<QString>("shown"); // the whole label: amount and currency, or "| " and the goal
	const QChar ellipsis(0x2026);
	const QString emoji = QString::fromUtf8("\xF0\x9F\x92\x9C");
	// The "| " prefix sits outside the 200-unit limit, which applies to the goal's name alone.
	QTest::newRow("goal at the limit")
		<< "goal" << QJsonValue(QJsonObject{{"name", QString(200, 'g')}}) << "| " + QString(200, 'g');
	QTest::newRow("goal one over") << "goal" << QJsonValue(QJsonObject{{"name", QString(201, 'g')}})
				       << "| " + QString(199, 'g') + ellipsis;
	QTest::newRow("goal of 10 MB") << "goal" << QJsonValue(QJsonObject{{"name", QString(10000000, 'g')}})
				       << "| " + QString(199, 'g') + ellipsis;
	// The goal may arrive as a plain string as well as an object with a name.
	QTest::newRow("goal as a string, emoji at the cut")
		<< "goal" << QJsonValue(QString(198, 'g') + emoji + "tail") << "| " + QString(198, 'g') + ellipsis;
	// The currency is cut to 199 units plus the ellipsis after "50.00 ".
	QTest::newRow("currency of a megabyte")
		<< "currency" << QJsonValue(QString(1 << 20, 'c')) << "50.00 " + QString(199, 'c') + ellipsis;
	// The amount is cut before " PLN" is appended, so the currency stays whole.
	QTest::newRow("amount as a long text")
		<< "amount" << QJsonValue(QString(300, '9')) << QString(199, '9') + ellipsis + " PLN";
	// Written out with two decimals, 1e300 has 303 digits.
	QTest::newRow("amount of 1e300") << "amount" << QJsonValue(1e300)
					 << QString::number(1e300, 'f', 2).left(199) + ellipsis + " PLN";
}

void DockTest::longDetailsAreShownBounded()
{
	QFETCH(QString, member);
	QFETCH(QJsonValue, value);
	QFETCH(QString, shown);
	storeLogin(*service, runtime->tokenFile());
	QJsonObject long_ = record("d1", "Kasia");
	long_.insert(member, value);
	service->setDonations(QJsonArray{long_});
	VelloraDock dock(*transfers);
	poll(dock);
	QListWidget *list = donationsList(&dock);
	QTRY_COMPARE(list->count(), 1);
	// The labels are told apart by the colour in their style sheet. Donation rows have no buttons,
	// so only labels can match, and the loop keeps the last match.
	const QString colour = member == "goal" ? "#3498db" : "#27ae60";
	QLabel *label = nullptr;
	for (QLabel *candidate : rowAt(list, 0)->findChildren<QLabel *>()) {
		if (candidate->styleSheet().contains(colour))
			label = candidate;
	}
	QVERIFY(label);
	QCOMPARE(label->text(), shown);
}

void DockTest::rowButtonsKeepTheirSizeUnderATheme_data()
{
	QTest::addColumn<QString>("theme");
	// OBS 29's default theme: a minimum content height under padding, no border.
	QTest::newRow("min-height, padding") << "QPushButton { min-height: 18px; border: none; padding: 6px 16px; }";
	QTest::newRow("min-height, border")
		<< "QPushButton { min-height: 20px; border: 1px solid #3c404b; padding: 4px; }";
	// An empty theme clears the application style sheet, the baseline for the themed rows.
	QTest::newRow("no theme") << QString();
	// Without OBS's theme file the row still runs, to skip loudly (or fail in CI) instead of vanishing.
	QFile obsTheme(QStringLiteral("/usr/share/obs/obs-studio/themes/Yami.qss"));
	QTest::newRow("OBS's default theme")
		<< (obsTheme.open(QIODevice::ReadOnly) ? QString::fromUtf8(obsTheme.readAll()) : QString(missingTheme));
}

void DockTest::rowButtonsKeepTheirSizeUnderATheme()
{
	QFETCH(QString, theme);
	// Compared with the sentinel, never with a real theme's content.
	if (theme == QLatin1String(missingTheme))
		VELLORA_SKIP_OR_FAIL_IN_CI("OBS's theme file /usr/share/obs/obs-studio/themes/Yami.qss is missing: "
					   "install obs-studio (scripts/install-deps.sh)");
	// The style sheet applies to the whole application, so the scope guard clears it on every
	// exit, including a failed check, before later tests run.
	qApp->setStyleSheet(theme);
	auto restore = qScopeGuard([]() { qApp->setStyleSheet(QString()); });
	DonationMessage message;
	message.id = "m1";
	message.nickname = "Ala";
	message.amount = "5.00";
	VelloraDock dock(*transfers);
	dock.resize(320, 600);
	dock.show();
	QVERIFY(givePending(dock, {message}));
	QListWidget *list = pendingList(&dock);
	QCOMPARE(list->count(), 1);
	// Once the list has placed the row over its item, as wide as the list.
	QWidget *row = rowAt(list, 0);
	// Waits until the list has placed the row inside its item and widened it past its hint, so the
	// sizes below are the laid-out ones.
	QTRY_VERIFY(list->visualItemRect(list->item(0)).contains(row->geometry()) &&
		    row->width() > row->sizeHint().width());
	// Theme rules such as min-height and padding must not override the fixed 28 × 28.
	for (QPushButton *b : row->findChildren<QPushButton *>())
		QCOMPARE(b->size(), QSize(28, 28));
}

void DockTest::serviceTextsAreShownAsText_data()
{
	QTest::addColumn<QString>("text");
	// Placeholders: the picture and the FIFO are made by the test, in its own folder.
	QTest::newRow("a local picture") << "<img src=\"PICTURE\">";
	QTest::newRow("a FIFO as a picture") << "<img src=\"FIFO\">";
	QTest::newRow("a link") << "<a href=\"http://127.0.0.1:1/\">klik</a>";
	QTest::newRow("bold") << "<b>Mikrofon</b>";
	QTest::newRow("an entity") << "Tom &amp; Jerry";
	QTest::newRow("a comment") << "<!-- nic -->";
	QTest::newRow("a lone bracket") << "a < b";
}

// Every text of the service that reaches a label (nickname, message, amount, currency, goal, the user's
// name) is shown as written: no markup read, no file named in it opened, and the row as tall as one with
// ordinary texts.
void DockTest::serviceTextsAreShownAsText()
{
	QFETCH(QString, text);
	QTemporaryDir folder;
	QVERIFY(folder.isValid());
	// The tall picture would make a row taller if a label loaded it from an img tag.
	const QString picture = writeTallPicture(folder);
	QVERIFY(!picture.isEmpty());
	const QString fifo = folder.filePath("fifo");
	// mkfifo with 0600 returns 0 on success, so the FIFO exists before any text names it.
	QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
	text.replace("PICTURE", picture).replace("FIFO", fifo);

	// Whoever opens the FIFO to read would wait for a writer: a watcher thread plays the writer, so that the
	// test never blocks, and tells that it was opened.
	std::atomic<bool> fifoOpened{false};
	std::atomic<bool> watching{true};
	std::thread watcher([&]() {
		while (watching) {
			// Under POSIX, opening a FIFO write-only with O_NONBLOCK fails unless something has it
			// open for reading. A valid fd therefore means some reader opened it, and the write
			// end is closed at once.
			const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
			if (fd >= 0) {
				fifoOpened = true;
				::close(fd);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	});
	// Declared after the thread, the guard is destroyed first. It ends the loop and joins before
	// std::thread's destructor, which terminates the program on a joinable thread, and it also
	// runs when a QVERIFY returns early.
	struct StopWatching {
		std::atomic<bool> &watching;
		std::thread &watcher;
		~StopWatching()
		{
			watching = false;
			watcher.join();
		}
	} stopWatching{watching, watcher};

	storeLogin(*service, runtime->tokenFile());
	// The same text goes into the user name and into every record field that reaches a label.
	service->setUserName(text);
	service->setModerationEnabled(true);
	QJsonObject hostile = record("m1", text);
	hostile.insert("message_content", text);
	hostile.insert("amount", text);
	hostile.insert("currency", text);
	hostile.insert("goal", QJsonObject{{"name", text}});
	// The ordinary record sets the same fields to "x": one-line texts giving the height a row
	// should have.
	QJsonObject ordinary = record("m2", "x");
	ordinary.insert("message_content", "x");
	ordinary.insert("amount", "x");
	ordinary.insert("currency", "x");
	ordinary.insert("goal", QJsonObject{{"name", "x"}});
	service->setPendingMessages(QJsonArray{hostile, ordinary});
	service->setDonations(QJsonArray{hostile});
	VelloraDock dock(*transfers);
	dock.resize(600, 700);
	dock.show();
	QTRY_VERIFY(!button(&dock, enableText)->isEnabled());
	poll(dock);
	QTRY_COMPARE(statusLabel(&dock)->text(), text);
	QTRY_COMPARE(pendingList(&dock)->count(), 2);
	QTRY_COMPARE(donationsList(&dock)->count(), 1);

	// Painting the dock lets every label do whatever it would do when drawn before the FIFO is
	// checked.
	dock.grab();
	QVERIFY2(!fifoOpened, "the FIFO named in a text was opened");
	// Shown as written: a one-line label is as wide as the text written out (markup read would be
	// narrower: tags, entities and comments take no room), and a row of one-line texts is as tall as the
	// ordinary one (a picture read from a tag makes it taller).
	auto showsItsText = [](QLabel *label) {
		// Wrapped labels are exempt because their width hint is not tied to the text's single-line
		// width.
		return label->wordWrap() ||
		       label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(label->text());
	};
	// Label texts in row order: nickname, message, amount and currency joined by a space, time,
	// then the goal after "| ".
	const QStringList written{text, text, text + " " + text, "03.02 18:05", "| " + text};
	for (QListWidget *list : {pendingList(&dock), donationsList(&dock)}) {
		QWidget *row = rowAt(list, 0);
		QVERIFY(row);
		QStringList shown;
		for (QLabel *label : row->findChildren<QLabel *>()) {
			shown.append(label->text());
			QVERIFY2(showsItsText(label), qPrintable(label->text()));
			QCOMPARE(label->textFormat(), Qt::PlainText);
		}
		QCOMPARE(shown, written);
	}
	QVERIFY(showsItsText(statusLabel(&dock)));
	QCOMPARE(statusLabel(&dock)->textFormat(), Qt::PlainText);
	// The hostile and ordinary rows must be equally tall, both as items and as row widgets.
	QCOMPARE(pendingList(&dock)->item(0)->sizeHint().height(), pendingList(&dock)->item(1)->sizeHint().height());
	QCOMPARE(rowAt(pendingList(&dock), 0)->sizeHint().height(), rowAt(pendingList(&dock), 1)->sizeHint().height());
	QVERIFY2(!fifoOpened, "the FIFO named in a text was opened");
}

void DockTest::rowsInSightSitOverTheirItems()
{
	VelloraDock dock(*transfers);
	dock.resize(320, 700);
	dock.show();
	QListWidget *list = pendingList(&dock);

	// a0 to a299, with every third lacking a message, so the rows differ in height.
	const QList<DonationMessage> first = records("a", 0, 300, true);
	QVERIFY(givePending(dock, first));
	QCOMPARE(rowsInSightShowTheirRecords(list, "built"), QString());
	list->scrollToBottom();
	QCOMPARE(rowsInSightShowTheirRecords(list, "scrolled to the bottom"), QString());
	list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
	QCOMPARE(rowsInSightShowTheirRecords(list, "scrolled to the middle"), QString());
	// New rows on top move every row down; rows go at the top, from the middle.
	QVERIFY(givePending(dock, records("b", 0, 7, true) + first));
	QCOMPARE(rowsInSightShowTheirRecords(list, "rows added on top"), QString());
	// mid(40) drops a0 to a39, so forty rows vanish from the top.
	QVERIFY(givePending(dock, first.mid(40)));
	QCOMPARE(rowsInSightShowTheirRecords(list, "rows removed on top"), QString());
	// Forty page-ups from the middle are enough to reach the top.
	for (int step = 0; step < 40; ++step)
		list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
	QCOMPARE(rowsInSightShowTheirRecords(list, "paged up to the top"), QString());
}

void DockTest::rowsAreMadeNearSightOnly()
{
	storeLogin(*service, runtime->tokenFile());
	VelloraDock dock(*transfers);
	dock.resize(320, 700);
	dock.show();
	// The cast checks that the pending list is a RowListWidget before its made rows are counted.
	auto *list = qobject_cast<RowListWidget *>(pendingList(&dock));
	QVERIFY(list);
	const QList<DonationMessage> shown = variedRecords("r", 1000);
	QVERIFY(givePending(dock, shown));
	QCOMPARE(list->count(), 1000);
	QCOMPARE(rowsInSightShowTheirRecords(list, "built"), QString());
	// The list's height decides how many rows have widgets: the rows in sight and a screen or two around.
	QTRY_VERIFY(liveRows(list) > 0);
	const int liveAtTop = liveRows(list);
	// At the top of a 700 px dock, fewer than 60 of the 1000 items have widgets.
	QVERIFY2(liveAtTop < 60, qPrintable(QString::number(liveAtTop)));

	// Any row shows at once where the list is scrolled to, in its place, with its record.
	for (int row : {999, 0, 500, 998, 1, 250, 750}) {
		// No events are processed between the scroll and the check, so the row must exist as soon
		// as scrollToItem returns.
		list->scrollToItem(list->item(row), QAbstractItemView::PositionAtCenter);
		QWidget *widget = list->itemWidget(list->item(row));
		QVERIFY2(widget && widget->isVisible(), qPrintable(QString::number(row)));
		QVERIFY(list->visualItemRect(list->item(row)).contains(widget->geometry()));
		QCOMPARE(messageRow(widget)->nicknameLabel()->text(), shown.at(row).nickname);
		QCOMPARE(rowsInSightShowTheirRecords(list, "scrolled"), QString());
		QCoreApplication::processEvents();
		// After events are processed the count of made rows stays under three times the count at
		// the top.
		QVERIFY2(liveRows(list) < 3 * liveAtTop, qPrintable(QString::number(liveRows(list))));
	}

	// A click on a row made on demand moderates that row's message.
	list->scrollToItem(list->item(873));
	// Row 873 is one of the rows made only when the list is scrolled to it.
	QWidget *row = list->itemWidget(list->item(873));
	QVERIFY(row);
	QTest::mouseClick(messageRow(row)->rejectButton(), Qt::LeftButton);
	QTRY_COMPARE(service->requestsTo("/v1/moderation/moderate/r873").size(), 1);
	QCOMPARE(QJsonDocument::fromJson(service->requestsTo("/v1/moderation/moderate/r873").first().body)
			 .object()
			 .value("action")
			 .toString(),
		 QStringLiteral("reject"));
}

namespace {
// A waiting message's row as the dock's design draws it, built here on its own: the nickname, the message,
// then a line of amount, time and goal, pushed left by a stretch from the ✓ and ✗ at its right.
std::unique_ptr<QWidget> designedRow(QWidget *parent, const DonationMessage &record)
{
	// Called with the list's viewport as parent, so the row gets the same font and styles as the
	// dock's rows.
	auto row = std::make_unique<QWidget>(parent);
	auto *rowLayout = new QVBoxLayout(row.get());
	rowLayout->setContentsMargins(8, 6, 8, 6);
	rowLayout->setSpacing(4);
	auto label = [](const QString &text, const char *style) {
		auto *l = new QLabel(text);
		l->setTextFormat(Qt::PlainText);
		l->setStyleSheet(QString::fromLatin1(style));
		return l;
	};
	rowLayout->addWidget(label(record.nickname, "font-weight: bold; font-size: 13px;"));
	// As in the dock's row, an empty message adds no label, so the row is shorter.
	if (!record.message.isEmpty()) {
		QLabel *message = label(record.message, "color: #bdc3c7;");
		message->setWordWrap(true);
		rowLayout->addWidget(message);
	}
	auto *details = new QHBoxLayout;
	details->setSpacing(8);
	details->addWidget(label(record.amount + " " + record.currency, "color: #27ae60; font-weight: bold;"));
	details->addWidget(label(record.createdAt.toString("dd.MM HH:mm"), "color: gray; font-size: 11px;"));
	if (!record.goal.isEmpty())
		details->addWidget(label("| " + record.goal, "color: #3498db; font-size: 11px;"));
	// The stretch sits between the details and the buttons, pushing the ✓ and ✗ to the right edge.
	details->addStretch(0);
	const QPair<const char *, const char *> buttons[] = {{"\xE2\x9C\x93", "#27ae60"}, {"\xE2\x9C\x97", "#c0392b"}};
	for (const auto &glyphAndColour : buttons) {
		auto *button = new QPushButton(QString::fromUtf8(glyphAndColour.first));
		// Fixed at 28 × 28, matching what rows() checks on the dock's buttons.
		button->setFixedSize(28, 28);
		button->setStyleSheet(
			QStringLiteral("background-color: %1; color: white; font-weight: bold; padding: 0px;")
				.arg(QLatin1String(glyphAndColour.second)));
		details->addWidget(button);
	}
	rowLayout->addLayout(details, 0);
	return row;
}
} // namespace

void DockTest::rowsMadeOnDemandLookLikeRowsBuiltWhole()
{
	VelloraDock dock(*transfers);
	dock.resize(320, 700);
	dock.show();
	QListWidget *list = pendingList(&dock);
	const QList<DonationMessage> shown = variedRecords("w", 120);
	QVERIFY(givePending(dock, shown));
	// Each row, made as the list is scrolled to it, against the row of the design built here for the same
	// record in the same list: the item has the row's size (nothing moves when the row is made), and the
	// two look the same at the size the list gives the row.
	for (int i = 0; i < shown.size(); i += 7) {
		// Checks rows 0, 7, ..., 119: eighteen rows covering every mix of nickname, message and
		// goal.
		QWidget *row = rowAt(list, i);
		QVERIFY(row);
		// The item already had the row's size, so making the row moves nothing below it.
		QCOMPARE(list->item(i)->sizeHint(), row->sizeHint() + QSize(0, 8));
		// Waits until the list has given the row its width before the pictures are compared.
		QTRY_VERIFY(row->width() > row->sizeHint().width() / 2);
		std::unique_ptr<QWidget> designed = designedRow(list->viewport(), shown.at(i));
		// Equal size hints first, then an identical image once both are at the size the list gave
		// the row.
		QCOMPARE(designed->sizeHint(), row->sizeHint());
		designed->resize(row->size());
		QCOMPARE(row->grab().toImage(), designed->grab().toImage());
	}
}

void DockTest::repliesWhileScrollingKeepEveryRowInSightRight()
{
	VelloraDock dock(*transfers);
	dock.resize(320, 700);
	dock.show();
	QListWidget *list = pendingList(&dock);
	const QList<DonationMessage> first = variedRecords("s", 1000);
	QVERIFY(givePending(dock, first));
	MessageList *pendingBuilder = messageList(&dock, true);
	QScrollBar *bar = list->verticalScrollBar();
	// The streamer scrolls down while replies come: new records on top, some gone, all changed at once.
	const QList<QList<DonationMessage>> replies = {records("n", 0, 5) + first, first.mid(30),
						       variedRecords("t", 1000), first};
	int reply = 0;
	// Forty page-downs, then twenty page-ups. Replies come at steps 7, 22, 37 and 52, one for each
	// of the four replies.
	for (int step = 0; step < 60; ++step) {
		bar->triggerAction(step < 40 ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
		QCoreApplication::processEvents();
		QCOMPARE(rowsInSightShowTheirRecords(list, qPrintable(QStringLiteral("step %1").arg(step))), QString());
		if (step % 15 == 7 && reply < replies.size()) {
			const int position = bar->value();
			// A reply whose records all changed empties the list before it builds the new rows, so the
			// list may end above the place shown; the others keep it. (The last reply, the first records
			// again, changes all of those of the one before it too.)
			QSet<QString> previousIds;
			// The ids of the reply before this one; before the first reply, that is the first
			// list.
			for (const DonationMessage &record : reply == 0 ? first : replies.at(reply - 1))
				previousIds.insert(record.id);
			// Reply 0 (n0 to n4 plus the s records) and reply 1 (s30 on) share ids with what came
			// before. Reply 2 (t0 to t999) shares none with s30 to s999, and reply 3 (the s
			// records again) shares none with the t records, so both are all-changed.
			const bool allChanged = std::none_of(replies.at(reply).begin(), replies.at(reply).end(),
							     [&previousIds](const DonationMessage &record) {
								     return previousIds.contains(record.id);
							     });
			// wait false so the rows in sight can be checked during the build.
			givePending(dock, replies.at(reply++), false);
			if (!allChanged)
				QCOMPARE(bar->value(), position);
			// Without a scroll: the rows in sight follow the reply as it is built, turn by turn (a reply
			// whose records all changed first removes the old rows, so for a while the list may end above
			// the place shown); once it is built, rows are in sight again.
			QElapsedTimer building;
			building.start();
			while (pendingBuilder->building()) {
				QCOMPARE(rowsInSightShowTheirRecords(list, "a reply being built", false), QString());
				QVERIFY2(building.elapsed() < 60000, "a reply still not built after a minute");
				QCoreApplication::processEvents();
			}
			QTRY_COMPARE(rowsInSightShowTheirRecords(list, "a reply taken in"), QString());
		}
	}
	QTRY_VERIFY_WITH_TIMEOUT(!pendingBuilder->building(), 60000);
	QCoreApplication::processEvents();
	// The last reply is the first list again: 1000 rows.
	QCOMPARE(list->count(), first.size());
	QCOMPARE(rowsInSightShowTheirRecords(list, "after the last reply"), QString());
	// Checks rows 0, 97, ..., 970 against the first list's ids.
	for (int row = 0; row < list->count(); row += 97)
		QCOMPARE(list->item(row)->data(Qt::UserRole).value<DonationMessage>().id, first.at(row).id);
}

void DockTest::aSentRowSendsNothingMore_data()
{
	QTest::addColumn<QString>("then");
	QTest::newRow("clicked again") << "nothing";
	QTest::newRow("scrolled away and back") << "scroll";
	QTest::newRow("a reply that still lists it") << "same reply";
	QTest::newRow("a reply that changes its text") << "changed reply";
}

void DockTest::aSentRowSendsNothingMore()
{
	QFETCH(QString, then);
	storeLogin(*service, runtime->tokenFile());
	service->setModerationEnabled(true);
	QJsonArray pending;
	// 200 waiting rows in a 500 px dock, so row 0 can be scrolled out of sight.
	for (int i = 0; i < 200; ++i)
		pending.append(record(QStringLiteral("m%1").arg(i), QStringLiteral("Donor %1").arg(i)));
	service->setPendingMessages(pending);
	VelloraDock dock(*transfers);
	dock.resize(320, 500);
	dock.show();
	QTRY_VERIFY(!button(&dock, enableText)->isEnabled());
	poll(dock);
	QListWidget *list = pendingList(&dock);
	QTRY_COMPARE(list->count(), 200);
	QVERIFY(waitUntilSettled());
	// The service takes the change, and the list read after it has not come back yet.
	const QString listPath = "/v1/moderation/moderate/pending-messages";
	// The list read that follows a change is held, keeping m0 listed after it was sent.
	service->setOverride(listPath, Override::held());

	QTest::mouseClick(messageRow(rowAt(list, 0))->acceptButton(), Qt::LeftButton);
	QTRY_COMPARE(service->heldCount(listPath), 1);
	// Once sent, the row shows both buttons disabled and is dimmed.
	QCOMPARE(rowState(rowAt(list, 0), true), QString());

	if (then == "scroll") {
		QWidget *before = rowAt(list, 0);
		// Scrolling away drops row 0's widget; rowAt then returns a new widget, which must still
		// show as sent.
		list->scrollToBottom();
		QTRY_VERIFY(list->itemWidget(list->item(0)) == nullptr);
		QVERIFY(rowAt(list, 0) != before);
	} else if (then == "same reply" || then == "changed reply") {
		// A read that left before the change landed.
		QList<DonationMessage> records;
		// The same JSON the service serves, rebuilt as records, so the reply still lists m0.
		for (const QJsonValue &value : std::as_const(pending))
			records.append(DonationMessage::fromJson(value.toObject()));
		if (then == "changed reply")
			records[0].nickname = "Donor 0, edited";
		// A reply that still lists m0, even with a changed nickname, must leave its row sent.
		QVERIFY(givePending(dock, records));
		QCOMPARE(list->item(0)->data(Qt::UserRole).value<DonationMessage>().nickname, records.at(0).nickname);
	}
	QWidget *row = rowAt(list, 0);
	QCOMPARE(list->item(0)->data(Qt::UserRole).value<DonationMessage>().id, QStringLiteral("m0"));
	QCOMPARE(rowState(row, true), QString());
	QCOMPARE(rowState(rowAt(list, 1), false), QString());
	// Clicking both buttons of a sent row must send nothing.
	for (QPushButton *b : row->findChildren<QPushButton *>())
		QTest::mouseClick(b, Qt::LeftButton);

	// The next read of the list takes the row away; by then whatever the clicks sent has arrived.
	service->clearOverrides();
	// The held read is answered after overrides are cleared. The service already removed m0, so
	// the list drops to 199.
	service->release(listPath);
	QVERIFY(waitUntilSettled());
	QTRY_COMPARE(list->count(), 199);
	QCOMPARE(list->item(0)->data(Qt::UserRole).value<DonationMessage>().id, QStringLiteral("m1"));
	QCOMPARE(rowState(rowAt(list, 0), false), QString());
	// Exactly one change was sent, from the first click.
	QCOMPARE(moderationsSent(*service), QStringList{"/v1/moderation/moderate/m0 accept"});
}

void DockTest::aFailedChangeMakesTheRowUsableAgain_data()
{
	QTest::addColumn<Override>("failure");
	QTest::addColumn<QString>("logged");
	// Each failure row pairs an override with the start of the log line it should produce.
	QTest::newRow("500") << Override::reply(500, "down") << "Vellora API error: HTTP 500";
	QTest::newRow("404") << Override::reply(404, R"({"error":"not_found"})") << "Vellora API error: HTTP 404";
	// Cut once the answer has begun: a connection closed before any answer byte is one that libcurl
	// tries again on a new connection, as the changes that keep a connection set a state.
	QTest::newRow("connection cut") << Override::reply(200, QByteArray(400, ' ')).cutAfter(300)
					<< "Vellora API error: HTTP -1: ";
}

void DockTest::aFailedChangeMakesTheRowUsableAgain()
{
	QFETCH(Override, failure);
	QFETCH(QString, logged);
	storeLogin(*service, runtime->tokenFile());
	service->setModerationEnabled(true);
	service->setPendingMessages(QJsonArray{record("m1", "Ala"), record("m2", "Ola"), record("m3", "Ela")});
	VelloraDock dock(*transfers);
	QTRY_VERIFY(!button(&dock, enableText)->isEnabled());
	poll(dock);
	QListWidget *list = pendingList(&dock);
	QTRY_COMPARE(list->count(), 3);
	QVERIFY(waitUntilSettled());
	const QString path = "/v1/moderation/moderate/m2";
	// The first change to m2 is held and ends with the failure when released. The second click
	// below gets the normal answer.
	service->setOverride(path, failure.heldBack().onlyFor(1));
	LogCapture log;

	QTest::mouseClick(messageRow(rowAt(list, 1))->acceptButton(), Qt::LeftButton);
	QTRY_COMPARE(service->heldCount(path), 1);
	// While the change is held, the row shows as sent.
	QCOMPARE(rowState(rowAt(list, 1), true), QString());
	service->release(path);
	// The failure makes the row usable again: buttons enabled, not dimmed.
	QTRY_COMPARE(rowState(rowAt(list, 1), false), QString());
	QVERIFY(waitUntilSettled());
	QCOMPARE(log.matching(logged).size(), 1);
	// A failed change leaves the row in the list.
	QCOMPARE(list->count(), 3);

	// Usable again: the click is sent, lands and the row goes with the next read.
	QTest::mouseClick(messageRow(rowAt(list, 1))->acceptButton(), Qt::LeftButton);
	QTRY_COMPARE(list->count(), 2);
	// Two PATCHes with accept were sent; only the second is logged as accepted.
	QCOMPARE(moderationsSent(*service),
		 (QStringList{"/v1/moderation/moderate/m2 accept", "/v1/moderation/moderate/m2 accept"}));
	QCOMPARE(log.matching("Vellora: Message m2 accepted").size(), 1);
}

void DockTest::staleListsAreSaid_data()
{
	QTest::addColumn<QString>("path");
	QTest::addColumn<bool>("held");
	QTest::addColumn<bool>("moderation");
	QTest::addColumn<QString>("end");
	QTest::addColumn<bool>("said");
	const QString waitingPath = "/v1/moderation/moderate/pending-messages";
	// The line is expected in every row but the waiting list failing with moderation off. That
	// list is never read then, so nothing goes stale.
	QTest::newRow("donations held") << "/v1/donations" << true << true << "good read" << true;
	QTest::newRow("donations 500") << "/v1/donations" << false << true << "good read" << true;
	QTest::newRow("waiting list held") << waitingPath << true << true << "good read" << true;
	QTest::newRow("waiting list 500") << waitingPath << false << true << "good read" << true;
	QTest::newRow("donations 500, then logout") << "/v1/donations" << false << false << "logout" << true;
	QTest::newRow("waiting list 500, moderation off") << waitingPath << false << false << "good read" << false;
}

void DockTest::staleListsAreSaid()
{
	QFETCH(QString, path);
	QFETCH(bool, held);
	QFETCH(bool, moderation);
	QFETCH(QString, end);
	QFETCH(bool, said);
	storeLogin(*service, runtime->tokenFile());
	service->setModerationEnabled(moderation);
	service->setPendingMessages(QJsonArray{record("m1", "Ala"), record("m2", "Ola")});
	service->setDonations(QJsonArray{record("d1", "Ela"), record("d2", "Iza")});
	const QDateTime start(QDate(2026, 3, 1), QTime(18, 5, 0));
	QDateTime now = start;
	// The dock takes its time from this lambda: milliseconds since start and the wall time, both
	// moved by setting `now`.
	VelloraDock dock(
		*transfers,
		[&start, &now]() {
			return ListFreshness::Moment{start.msecsTo(now), now};
		},
		nullptr);
	QVERIFY(waitUntilSettled());
	// The test's polls are the ticks.
	pollTimer(&dock)->stop();
	poll(dock);
	QVERIFY(waitUntilSettled());
	QTRY_COMPARE(pendingList(&dock)->count(), moderation ? 2 : 0);
	QTRY_COMPARE(donationsList(&dock)->count(), 2);
	const QStringList shown = listed(&dock);
	// Right after a good read, no stale line shows.
	QCOMPARE(staleLine(&dock), QString());

	service->setOverride(path, held ? Override::held() : Override::reply(500, "down"));
	// The failing path is read on each tick unless it is the waiting list with moderation off.
	const bool polled = moderation || path == "/v1/donations";
	// For a 500, waits for all transfers; for a hold, waits until the held request reached the
	// service.
	const auto settle = [&]() {
		if (!held)
			return waitUntilSettled();
		return QTest::qWaitFor([&]() { return service->heldCount(path) == 1; }, 5000);
	};
	// 14 s after the last good read, the failure is not yet long enough for the line.
	now = start.addSecs(14);
	poll(dock);
	QVERIFY(settle());
	QCOMPARE(staleLine(&dock), QString());
	// Two reads of the path: the startup poll and this one.
	QCOMPARE(service->requestsTo(path).size(), polled ? 2 : 0);

	// At 16 s the line appears, naming 18:05, the time of the last good read. It is checked right
	// after the poll and again after the replies.
	now = start.addSecs(16);
	poll(dock);
	const QString line = said ? QString::fromUtf8("Brak połączenia z Vellora od 18:05") : QString();
	QCOMPARE(staleLine(&dock), line);
	QVERIFY(settle());
	QCOMPARE(staleLine(&dock), line);
	// Stale lists keep showing their last good rows unchanged.
	QCOMPARE(listed(&dock), shown);

	now = start.addSecs(20);
	// Logout clears the line, and a poll after it does not bring the line back.
	if (end == "logout") {
		QTest::mouseClick(button(&dock, "Wyloguj"), Qt::LeftButton);
		QCOMPARE(staleLine(&dock), QString());
		poll(dock);
		QCOMPARE(staleLine(&dock), QString());
		return;
	}
	service->clearOverrides();
	// A held request is released and answered normally; after a 500, a new tick reads normally.
	if (held)
		service->release(path);
	else
		poll(dock);
	QTRY_COMPARE(staleLine(&dock), QString());
	QVERIFY(waitUntilSettled());
	// The good read clears the line, and the lists stay as before because the service's data never
	// changed.
	QCOMPARE(listed(&dock), shown);
}

VELLORA_TEST_MAIN(DockTest, QApplication)
#include "test_dock.moc"
