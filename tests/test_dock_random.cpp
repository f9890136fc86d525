// The dock driven by a seeded random sequence of what a streamer and the service do together: replies
// that grow, shrink, reorder and change the waiting list (also while its rows are being built), scrolling
// by wheel, keys and scroll bar, clicks on rows' texts and on their ✓ and ✗, the hotkeys, focus changes
// and resizes, with hostile texts from the service. After every step: every row in sight shows its own
// record, and every click or hotkey has sent exactly one request, for the record of the row it was on,
// except a click on a row whose change was already sent, which sends none; a hotkey acts on the top row
// not sent yet.
//
// It prints its seed; VELLORA_RANDOM_SEED=<seed> replays a run (replies from the service arrive in their
// own time, so a replay walks the same steps, not always the same event order). VELLORA_RANDOM_STEPS sets
// the number of steps (as long as asked when run by hand); VELLORA_RANDOM_TRACE=1 prints each step as it
// starts.
#include <QtTest>

#include "dock-probe.hpp"
#include "local-vellora-service.hpp"
#include "service-test-case.hpp"
#include "test-main.hpp"
#include "test-support.hpp"
#include "ui/vellora-dock.hpp"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int defaultSteps = 3000;

// Texts a service may send, markup and all; each one line and short enough to be shown whole.
QStringList hostileTexts(const QString &picture)
{
	return {QStringLiteral("<img src=\"%1\">").arg(picture),
		QStringLiteral("<a href=\"http://127.0.0.1:1/\">klik</a>"),
		QStringLiteral("<b>Mikrofon</b>"),
		QStringLiteral("Tom &amp; Jerry"),
		QStringLiteral("<!-- nic -->"),
		QStringLiteral("a < b"),
		QString::fromUtf8("Zażółć gęślą jaźń \xF0\x9F\x92\x9C"),
		QString(),
		QStringLiteral("Zwykły tekst"),
		QStringLiteral("A message long enough to wrap over several lines of a narrow dock, with a few more "
			       "words for good measure")};
}

} // namespace

class DockRandomTest : public ServiceTestCase {
	Q_OBJECT

public:
	DockRandomTest() : ServiceTestCase(QString(), Browser::Without) {}

private Q_SLOTS:
	void randomInteraction();

private:
	QJsonObject newRecord();
	void changeRecord(QJsonObject &record);
	// Steps; each returns an empty text, or what went wrong.
	QString reply(VelloraDock &dock);
	QString clickRowButton(QListWidget *list);
	QString pressHotkey(VelloraDock &dock, QListWidget *list);
	QString moderationSent(const QString &id, const QString &action, int before);
	QList<QWidget *> rowsInSight(QListWidget *list) const;

	QRandomGenerator random;
	QStringList texts;
	QJsonArray waiting; // what the service holds, and the dock is told of
	// Records whose change was sent and landed. Ids are never given twice, so an id stays here once its
	// record is gone: no row can show it again.
	QSet<QString> sentIds;
	int nextId = 0;
	int clicks = 0;
	int clicksOnSentRows = 0;
};

QJsonObject DockRandomTest::newRecord()
{
	QJsonObject record{{"id", QStringLiteral("m%1").arg(nextId++)},
			   {"created_at",
			    QStringLiteral("2024-05-01T18:%1:00Z").arg(random.bounded(60), 2, 10, QLatin1Char('0'))}};
	changeRecord(record);
	return record;
}

void DockRandomTest::changeRecord(QJsonObject &record)
{
	auto text = [this]() {
		return texts.at(random.bounded(texts.size()));
	};
	// The nickname tells rows apart in the checks: a hostile text and a number.
	record.insert("nickname", text() + QStringLiteral(" #%1").arg(random.bounded(1000000)));
	record.insert("message_content", text());
	record.insert("amount", random.bounded(3) == 0 ? QJsonValue(text()) : QJsonValue(random.bounded(1000) + 0.5));
	record.insert("currency", text());
	record.insert("goal", QJsonObject{{"name", text()}});
}

QString DockRandomTest::reply(VelloraDock &dock)
{
	QJsonArray next = waiting;
	switch (random.bounded(5)) {
	case 0: // grow, anywhere
		for (int n = random.bounded(1, 200); n > 0; --n)
			next.insert(random.bounded(next.size() + 1), newRecord());
		break;
	case 1: // shrink
		for (int n = random.bounded(1, 100); n > 0 && !next.isEmpty(); --n)
			next.removeAt(random.bounded(next.size()));
		break;
	case 2: // reorder a stretch
		if (next.size() > 1) {
			const int from = random.bounded(next.size());
			const int length = random.bounded(1, next.size() - from + 1);
			QList<QJsonValue> stretch;
			for (int i = 0; i < length; ++i)
				stretch.append(next.at(from + i));
			std::shuffle(stretch.begin(), stretch.end(), random);
			for (int i = 0; i < length; ++i)
				next[from + i] = stretch.at(i);
		}
		break;
	case 3: // change some records' texts
		for (int n = random.bounded(1, 50); n > 0 && !next.isEmpty(); --n) {
			const int at = random.bounded(next.size());
			QJsonObject record = next.at(at).toObject();
			changeRecord(record);
			next[at] = record;
		}
		break;
	default: // all new
		next = QJsonArray();
		for (int n = random.bounded(0, 1000); n > 0; --n)
			next.append(newRecord());
		break;
	}
	waiting = next;
	service->setPendingMessages(waiting);
	if (random.bounded(2) == 0) {
		// As a poll brings it, through the service.
		QMetaObject::invokeMethod(&dock, "pollData");
	} else {
		QList<DonationMessage> records;
		for (const QJsonValue &value : std::as_const(waiting))
			records.append(DonationMessage::fromJson(value.toObject()));
		QMetaObject::invokeMethod(&dock, "onPendingMessagesReceived", Q_ARG(QList<DonationMessage>, records));
	}
	return QString();
}

QList<QWidget *> DockRandomTest::rowsInSight(QListWidget *list) const
{
	QList<QWidget *> rows;
	const QRect sight = list->viewport()->rect();
	for (int row = 0; row < list->count(); ++row) {
		QWidget *widget = list->itemWidget(list->item(row));
		if (widget && widget->isVisible() && sight.contains(widget->geometry()))
			rows.append(widget);
	}
	return rows;
}

QString DockRandomTest::moderationSent(const QString &id, const QString &action, int before)
{
	const QString path = QStringLiteral("/v1/moderation/moderate/") + id;
	if (!QTest::qWaitFor([&]() { return service->requestsTo(path).size() > before; }, 10000))
		return QStringLiteral("no %1 request for %2").arg(action, id);
	waitUntilSettled();
	const auto sent = service->requestsTo(path);
	if (sent.size() != before + 1)
		return QStringLiteral("%1 requests for %2, one expected").arg(sent.size() - before).arg(id);
	const QString sentAction = QJsonDocument::fromJson(sent.last().body).object().value("action").toString();
	if (sentAction != action)
		return QStringLiteral("%1 sent for %2, %3 expected").arg(sentAction, id, action);
	// The service took the message off its list, and the dock asks for the list again. A row may still
	// show a record the service no longer holds (its rows are being rebuilt): the change then fails, and
	// the row can be acted on again.
	for (int i = 0; i < waiting.size(); ++i) {
		if (waiting.at(i).toObject().value("id").toString() == id) {
			waiting.removeAt(i);
			sentIds.insert(id);
			break;
		}
	}
	return QString();
}

QString DockRandomTest::clickRowButton(QListWidget *list)
{
	const QList<QWidget *> rows = rowsInSight(list);
	if (rows.isEmpty())
		return QString();
	QWidget *row = rows.at(random.bounded(rows.size()));
	QListWidgetItem *item = list->itemAt(row->geometry().center());
	if (!item || list->itemWidget(item) != row)
		return QStringLiteral("a row in sight is not over its item");
	const DonationMessage record = item->data(Qt::UserRole).value<DonationMessage>();
	if (messageRow(row)->nicknameLabel()->text() != record.nickname)
		return QStringLiteral("a row shows another record than %1").arg(record.id);
	const bool accept = random.bounded(2) == 0;
	const QString path = QStringLiteral("/v1/moderation/moderate/") + record.id;
	const int before = service->requestsTo(path).size();
	QTest::mouseClick(accept ? messageRow(row)->acceptButton() : messageRow(row)->rejectButton(), Qt::LeftButton);
	++clicks;
	if (sentIds.contains(record.id)) {
		++clicksOnSentRows;
		waitUntilSettled();
		const int after = service->requestsTo(path).size();
		return after == before
			       ? QString()
			       : QStringLiteral("%1 requests for %2, already sent").arg(after - before).arg(record.id);
	}
	return moderationSent(record.id, accept ? "accept" : "reject", before);
}

QString DockRandomTest::pressHotkey(VelloraDock &dock, QListWidget *list)
{
	const bool accept = random.bounded(2) == 0;
	const int requestsBefore = service->requests().size();
	int first = 0;
	while (first < list->count() &&
	       sentIds.contains(list->item(first)->data(Qt::UserRole).value<DonationMessage>().id))
		++first;
	if (first == list->count()) {
		dock.runAction(accept ? VelloraDock::Action::AcceptFirstMessage
				      : VelloraDock::Action::RejectFirstMessage);
		waitUntilSettled();
		for (const auto &request : service->requests().mid(requestsBefore)) {
			if (request.path.startsWith("/v1/moderation/moderate/") && request.method == "PATCH")
				return QStringLiteral("a hotkey on a list with nothing to act on sent %1")
					.arg(QString::fromUtf8(request.path));
		}
		return QString();
	}
	const QString id = list->item(first)->data(Qt::UserRole).value<DonationMessage>().id;
	const int before = service->requestsTo(QStringLiteral("/v1/moderation/moderate/") + id).size();
	dock.runAction(accept ? VelloraDock::Action::AcceptFirstMessage : VelloraDock::Action::RejectFirstMessage);
	++clicks;
	return moderationSent(id, accept ? "accept" : "reject", before);
}

void DockRandomTest::randomInteraction()
{
	quint32 seed = QRandomGenerator::global()->generate();
	if (qEnvironmentVariableIsSet("VELLORA_RANDOM_SEED")) {
		bool ok = false;
		seed = qgetenv("VELLORA_RANDOM_SEED").toUInt(&ok);
		QVERIFY2(ok, "VELLORA_RANDOM_SEED is not a seed this test printed");
	}
	const int steps = qEnvironmentVariableIsSet("VELLORA_RANDOM_STEPS")
				  ? qEnvironmentVariableIntValue("VELLORA_RANDOM_STEPS")
				  : defaultSteps;
	qInfo("seed %u, %d steps (replay with VELLORA_RANDOM_SEED=%u)", seed, steps, seed);
	random.seed(seed);

	QTemporaryDir folder;
	QVERIFY(folder.isValid());
	const QString picture = writeTallPicture(folder);
	QVERIFY(!picture.isEmpty());
	texts = hostileTexts(picture);

	storeLogin(*service, runtime->tokenFile());
	service->setModerationEnabled(true);
	for (int i = 0; i < 300; ++i)
		waiting.append(newRecord());
	service->setPendingMessages(waiting);
	VelloraDock dock(*transfers);
	dock.resize(320, 700);
	dock.show();
	QApplication::setActiveWindow(&dock);
	QVERIFY(QTest::qWaitForWindowActive(&dock));
	QTRY_VERIFY(!button(&dock, QString::fromUtf8("Włącz moderację"))->isEnabled());
	// Polls are steps of their own: the timer would add its own order of events.
	pollTimer(&dock)->stop();
	QMetaObject::invokeMethod(&dock, "pollData");
	QListWidget *list = pendingList(&dock);
	QTRY_COMPARE(list->count(), waiting.size());
	QScrollBar *bar = list->verticalScrollBar();
	const bool trace = qEnvironmentVariableIntValue("VELLORA_RANDOM_TRACE") == 1;

	for (int step = 0; step < steps; ++step) {
		QString fault;
		QString what;
		const int kind = random.bounded(12);
		if (trace)
			qInfo("step %d: kind %d", step, kind);
		switch (kind) {
		case 0:
			what = "reply";
			fault = reply(dock);
			break;
		case 1: {
			what = "wheel";
			const QPoint at = list->viewport()->rect().center();
			const int delta = (random.bounded(2) ? 1 : -1) * 120 * random.bounded(1, 10);
			QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
					  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
			QApplication::sendEvent(list->viewport(), &wheel);
			break;
		}
		case 2: {
			what = "key";
			const Qt::Key keys[] = {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Down,
						Qt::Key_Up,       Qt::Key_Home,   Qt::Key_End};
			const int pages = random.bounded(1, 9);
			for (int i = 0; i < pages; ++i)
				QTest::keyClick(list, keys[random.bounded(6)]);
			break;
		}
		case 3:
			what = "scroll bar";
			if (random.bounded(2))
				bar->setValue(random.bounded(bar->maximum() + 1));
			else
				bar->triggerAction(random.bounded(2) ? QAbstractSlider::SliderPageStepAdd
								     : QAbstractSlider::SliderPageStepSub);
			break;
		case 4: {
			what = "click on a row's text";
			const QList<QWidget *> rows = rowsInSight(list);
			if (!rows.isEmpty())
				QTest::mouseClick(messageRow(rows.at(random.bounded(rows.size())))->nicknameLabel(),
						  Qt::LeftButton);
			break;
		}
		case 5:
		case 6:
			what = "click on a row's button";
			fault = clickRowButton(list);
			break;
		case 7:
			what = "hotkey";
			fault = pressHotkey(dock, list);
			break;
		case 8: {
			what = "focus";
			QWidget *targets[] = {list, button(&dock, QString::fromUtf8("Pomiń")), &dock};
			targets[random.bounded(3)]->setFocus(Qt::OtherFocusReason);
			break;
		}
		case 9:
			what = "resize";
			dock.resize(random.bounded(220, 700), random.bounded(250, 900));
			break;
		default:
			what = "wait";
			QTest::qWait(random.bounded(60));
			break;
		}
		QVERIFY2(fault.isEmpty(),
			 qPrintable(QStringLiteral("seed %1, step %2 (%3): %4").arg(seed).arg(step).arg(what, fault)));
		const QString where = QStringLiteral("seed %1, step %2 (%3)").arg(seed).arg(step).arg(what);
		QTRY_COMPARE_WITH_TIMEOUT(rowsInSightShowTheirRecords(list, qPrintable(where), false), QString(),
					  10000);
	}
	qInfo("%d steps, %d clicks and hotkeys, each one request but the %d on sent rows, none", steps, clicks,
	      clicksOnSentRows);
}

VELLORA_TEST_MAIN(DockRandomTest, QApplication)
#include "test_dock_random.moc"
