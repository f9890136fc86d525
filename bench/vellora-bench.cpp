// Measures what the dock costs where a streamer feels it: user-interface thread time per reply, memory
// per row, a whole poll cycle, event-loop stalls while requests hang, memory over many polls.
// Prints a table; asserts nothing.
//
//   vellora-bench [--quick]     reply handling, memory per row, poll cycles, event-loop stalls
//   vellora-bench --soak [--quick]  memory over 10,000 poll cycles, in a process of its own
//   vellora-bench --large       lists of 10,000 and 100,000 records: longest turn, memory given back
#include "dock-probe.hpp"
#include "local-vellora-service.hpp"
#include "net/json-reply.hpp"
#include "net/transfer-runner.hpp"
#include "test-support.hpp"
#include "ui/message-list.hpp"
#include "ui/vellora-dock.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPixmapCache>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <vector>

namespace {

using Override = LocalVelloraService::Override;

double threadCpuMs()
{
	timespec now{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Resident memory as the system sees it, the allocator's free pages included: what a streamer's OBS holds.
double residentNowMiB()
{
	QFile status(QStringLiteral("/proc/self/status"));
	if (!status.open(QIODevice::ReadOnly))
		return 0;
	for (const QByteArray &line : status.readAll().split('\n')) {
		if (line.startsWith("VmRSS:"))
			return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
	}
	return 0;
}

// Resident memory, after handing freed heap pages back to the system so that only live memory counts.
double residentMiB()
{
	malloc_trim(0);
	return residentNowMiB();
}

QJsonObject donation(int index, int generation)
{
	QJsonObject record{{"id", QStringLiteral("%1-%2").arg(generation).arg(index)},
			   {"nickname", QStringLiteral("Donor %1").arg(index)},
			   {"amount", 5.0 + index % 50},
			   {"currency", "PLN"},
			   {"payment_method", "blik"},
			   {"created_at", "2024-05-01T18:30:00Z"}};
	if (index % 2 == 0)
		record.insert(
			"message_content",
			QStringLiteral("Message number %1 from the chat, generation %2").arg(index).arg(generation));
	if (index % 3 == 0)
		record.insert("goal", QJsonObject{{"name", "Nowy mikrofon"}});
	return record;
}

QByteArray listReply(int count, int generation)
{
	QJsonArray array;
	for (int i = 0; i < count; ++i)
		array.append(donation(i, generation));
	return QJsonDocument(QJsonObject{{"data", array}}).toJson(QJsonDocument::Compact);
}

struct Stats {
	double median = 0;
	double p95 = 0;
};

Stats stats(std::vector<double> samples)
{
	std::sort(samples.begin(), samples.end());
	Stats s;
	s.median = samples[samples.size() / 2];
	s.p95 = samples[std::min(samples.size() - 1, static_cast<size_t>(samples.size() * 0.95))];
	return s;
}

// Remembers when a widget was last painted.
class PaintWatcher : public QObject {
public:
	explicit PaintWatcher(QWidget *widget) { widget->installEventFilter(this); }
	qint64 lastPaint = -1;
	QElapsedTimer *clock = nullptr;

protected:
	bool eventFilter(QObject *, QEvent *event) override
	{
		if (event->type() == QEvent::Paint && clock)
			lastPaint = clock->nsecsElapsed();
		return false;
	}
};

struct Delivery {
	double firstPaint = 0; // ms until the list was first painted with rows of the reply
	double complete = 0;   // ms until every row was built and the list painted
	double stall = 0;      // the longest time the user-interface thread was busy in one go
};

// Runs the event loop, calling turnEnded once per turn until it returns false, and returns the longest
// turn (ns): a zero timer fires once per turn, so the gap between two firings is one turn. start, when
// given, runs in the first turn and counts as one.
qint64 longestTurn(QElapsedTimer &clock, const std::function<bool(qint64 now)> &turnEnded,
		   const std::function<void()> &start = nullptr)
{
	qint64 lastTurn = clock.nsecsElapsed();
	qint64 worst = 0;
	QEventLoop loop;
	QTimer turn;
	turn.setInterval(0);
	QObject::connect(&turn, &QTimer::timeout, [&]() {
		const qint64 now = clock.nsecsElapsed();
		worst = std::max(worst, now - lastTurn);
		lastTurn = now;
		if (!turnEnded(now))
			loop.quit();
	});
	turn.start();
	if (start) {
		QTimer::singleShot(0, &loop, [&]() {
			const qint64 before = clock.nsecsElapsed();
			start();
			worst = std::max(worst, clock.nsecsElapsed() - before);
			lastTurn = clock.nsecsElapsed();
		});
	}
	loop.exec();
	return worst;
}

// Runs the event loop until done() holds and the list has been painted after that, tracking the longest
// turn of the loop.
Delivery runUntilShown(QListWidget *list, QElapsedTimer &clock, const std::function<void()> &start,
		       const std::function<bool()> &done, int timeoutMs = 30000)
{
	PaintWatcher paints(list->viewport());
	paints.clock = &clock;
	Delivery result;
	qint64 doneAt = -1;
	const qint64 worst = longestTurn(
		clock,
		[&](qint64 now) {
			if (result.firstPaint == 0 && paints.lastPaint > 0 && list->count() > 0)
				result.firstPaint = paints.lastPaint / 1e6;
			if (doneAt < 0 && done()) {
				doneAt = now;
				list->viewport()->update();
			}
			return !((doneAt >= 0 && paints.lastPaint > doneAt) || now > qint64(timeoutMs) * 1000000);
		},
		start);
	result.complete = paints.lastPaint / 1e6;
	result.stall = worst / 1e6;
	if (result.firstPaint == 0)
		result.firstPaint = result.complete;
	return result;
}

// The reply as the user-interface thread gets it (the records were read on the worker), until its rows
// are all built and painted.
Delivery handleReply(VelloraDock &dock, const QByteArray &body, bool pending)
{
	const QList<DonationMessage> records = readEnvelopedList(body);
	QListWidget *list = pending ? pendingList(&dock) : donationsList(&dock);
	QElapsedTimer clock;
	clock.start();
	auto *builder = messageList(&dock, pending);
	return runUntilShown(
		list, clock,
		[&]() {
			QMetaObject::invokeMethod(&dock, pending ? "onPendingMessagesReceived" : "onDonationsReceived",
						  Q_ARG(QList<DonationMessage>, records));
		},
		[&]() { return !builder->building(); });
}

// Scrolls the list quickly, one move a turn of the event loop: a page at a time to the bottom, then to
// 40 places spread over it; returns the longest turn (ms), the paint of the rows that came into sight
// included.
double scrollLongestTurn(QListWidget *list)
{
	QScrollBar *bar = list->verticalScrollBar();
	QList<int> positions;
	for (int value = bar->value(); value < bar->maximum(); value += bar->pageStep())
		positions.append(std::min(value + bar->pageStep(), bar->maximum()));
	for (int jump = 0; jump < 40; ++jump)
		positions.append(static_cast<int>((jump * 7919LL) % 41 * bar->maximum() / 40));
	QElapsedTimer clock;
	clock.start();
	int next = 0;
	// The move and the paint it brings count in the next turn.
	return longestTurn(clock,
			   [&](qint64) {
				   if (next == positions.size())
					   return false;
				   bar->setValue(positions.at(next++));
				   return true;
			   }) /
	       1e6;
}

// Row widgets alive in the list once it has settled.
int liveRowWidgets(QListWidget *list)
{
	QElapsedTimer settle;
	settle.start();
	while (settle.elapsed() < 300)
		QCoreApplication::processEvents();
	return liveRows(list);
}

void row(const char *what, const QString &value)
{
	std::printf("| %-62s | %28s |\n", what, qPrintable(value));
}

bool waitFor(const std::function<bool()> &done, int timeoutMs);

// A record as the worker hands it over; identical records share everything, id included (a service that
// repeats one message).
DonationMessage largeRecord(const QString &id, int index)
{
	DonationMessage record;
	record.id = id;
	record.nickname = QStringLiteral("Donor %1").arg(index);
	record.message = QStringLiteral("Message number %1 from the chat").arg(index);
	record.amount = QStringLiteral("%1.00").arg(5 + index % 50);
	record.currency = QStringLiteral("PLN");
	record.paymentMethod = QStringLiteral("blik");
	record.createdAt = QDateTime(QDate(2024, 5, 1), QTime(18, 30), Qt::UTC);
	return record;
}

// Both lists given the records at once (a poll brings both), until both are built and painted.
Delivery handleBothLists(VelloraDock &dock, const QList<DonationMessage> &records, int timeoutMs)
{
	QElapsedTimer clock;
	clock.start();
	return runUntilShown(
		pendingList(&dock), clock,
		[&]() {
			QMetaObject::invokeMethod(&dock, "onPendingMessagesReceived",
						  Q_ARG(QList<DonationMessage>, records));
			QMetaObject::invokeMethod(&dock, "onDonationsReceived", Q_ARG(QList<DonationMessage>, records));
		},
		[&]() { return !messageList(&dock, true)->building() && !messageList(&dock, false)->building(); },
		timeoutMs);
}

// Lists far longer than a streamer reads (a service may send 100,000 records in its 16 MiB): the longest
// event-loop turn while they are built, while one new record on top arrives with the rest unchanged, and
// the memory held once a small list replaces them.
void largeLists(TransferRunner &transfers, bool quick)
{
	QList<int> counts{10000, 100000};
	if (qEnvironmentVariableIsSet("VELLORA_BENCH_COUNTS")) {
		counts.clear();
		for (const QString &n : qEnvironmentVariable("VELLORA_BENCH_COUNTS").split(','))
			counts.append(n.toInt());
	}
	const int timeoutMs = qEnvironmentVariableIsSet("VELLORA_BENCH_TIMEOUT_S")
				      ? qEnvironmentVariableIntValue("VELLORA_BENCH_TIMEOUT_S") * 1000
				      : 300000;
	row("resident memory before any dock (MiB)", QString::number(residentNowMiB(), 'f', 1));
	for (const int count : counts) {
		for (const bool identical : {false, true}) {
			QList<DonationMessage> base;
			for (int i = 0; i < count; ++i)
				base.append(identical ? largeRecord(QStringLiteral("same"), 0)
						      : largeRecord(QStringLiteral("u-%1").arg(i), i));
			const QByteArray what = QByteArray::number(count) + (identical ? " identical" : " unique") +
						" records per list, ";
			VelloraDock dock(transfers);
			dock.resize(360, 700);
			dock.show();
			QCoreApplication::processEvents();
			const Delivery first = handleBothLists(dock, base, timeoutMs);
			const bool finished =
				!messageList(&dock, true)->building() && !messageList(&dock, false)->building();
			row(QByteArray(what + "first reply: longest turn / all painted (ms)").constData(),
			    finished ? QStringLiteral("%1 / %2")
					       .arg(first.stall, 0, 'f', 1)
					       .arg(first.complete, 0, 'f', 0)
				     : QStringLiteral("%1 / unfinished in %2 s")
					       .arg(first.stall, 0, 'f', 1)
					       .arg(timeoutMs / 1000));
			if (!finished)
				continue;
			std::vector<double> turns, painted;
			for (int round = 1; round <= (quick ? 2 : 4); ++round) {
				QList<DonationMessage> next = base;
				next.prepend(largeRecord(QStringLiteral("new-%1").arg(round), 1000000 + round));
				const Delivery d = handleBothLists(dock, next, timeoutMs);
				turns.push_back(d.stall);
				painted.push_back(d.complete);
			}
			row(QByteArray(what + "one new on top: longest turn, max (ms)").constData(),
			    QStringLiteral("%1 (painted %2)")
				    .arg(*std::max_element(turns.begin(), turns.end()), 0, 'f', 1)
				    .arg(stats(painted).median, 0, 'f', 0));
			const double with = residentNowMiB();
			// The records go as the worker's copies do once handed over: only the dock holds any.
			base.clear();
			QList<DonationMessage> small;
			for (int i = 0; i < 10; ++i)
				small.append(largeRecord(QStringLiteral("small-%1").arg(i), i));
			const Delivery replaced = handleBothLists(dock, small, timeoutMs);
			waitFor([] { return false; }, 500);
			row(QByteArray(what + "replaced by 10: longest turn (ms)").constData(),
			    QString::number(replaced.stall, 'f', 1));
			row(QByteArray(what + "resident memory with them / after (MiB)").constData(),
			    QStringLiteral("%1 / %2").arg(with, 0, 'f', 1).arg(residentNowMiB(), 0, 'f', 1));
		}
	}
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
	QElapsedTimer clock;
	clock.start();
	while (!done()) {
		if (clock.elapsed() > timeoutMs)
			return false;
		QEventLoop loop;
		QTimer::singleShot(1, &loop, &QEventLoop::quit);
		loop.exec();
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication app(argc, argv);
	qRegisterMetaType<QList<DonationMessage>>();
	const bool quick = app.arguments().contains(QStringLiteral("--quick"));
	const bool soak = app.arguments().contains(QStringLiteral("--soak"));
	// Qt keeps drawn style elements in a pixmap cache that fills up to its limit (10 MiB by default);
	// a smaller limit shows how much of the soak's growth is that cache.
	if (qEnvironmentVariableIsSet("VELLORA_BENCH_PIXMAP_CACHE_KB"))
		QPixmapCache::setCacheLimit(qEnvironmentVariableIntValue("VELLORA_BENCH_PIXMAP_CACHE_KB"));
	// OBS's own theme, as inside OBS: an application style sheet makes every new widget dearer.
	const QString themePath = qEnvironmentVariableIsSet("VELLORA_BENCH_THEME")
					  ? qEnvironmentVariable("VELLORA_BENCH_THEME")
					  : QStringLiteral("/usr/share/obs/obs-studio/themes/Yami.qss");
	QFile theme(themePath);
	if (!themePath.isEmpty() && theme.open(QIODevice::ReadOnly))
		app.setStyleSheet(QString::fromUtf8(theme.readAll()));
	std::printf("theme: %s\n", app.styleSheet().isEmpty() ? "none" : qPrintable(themePath));
	QTemporaryDir settings;
	isolateSettings(settings.path());
	ObsRuntime runtime;
	// The module's transfers, as its load makes them.
	TransferRunner transfers;
	base_set_log_handler([](int, const char *, va_list, void *) {}, nullptr);

	LocalVelloraService service;
	service.start();
	pointServiceAt(service.oauthBaseUrl(), service.baseUrl());

	std::printf("| %-62s | %28s |\n", "measurement", "result");
	std::printf("|%s|%s|\n", QByteArray(64, '-').constData(), QByteArray(30, '-').constData());

	if (app.arguments().contains(QStringLiteral("--large"))) {
		largeLists(transfers, quick);
		return 0;
	}

	if (!soak) {
		// Memory per row.
		{
			VelloraDock dock(transfers);
			dock.resize(360, 700);
			dock.show();
			QCoreApplication::processEvents();
			const QByteArray body = listReply(1000, 7);
			const QList<DonationMessage> records = readEnvelopedList(body);
			const double before = residentMiB();
			handleReply(dock, body, true);
			const double after = residentMiB();
			row("memory per row, 1000 pending rows (KiB)",
			    QString::number((after - before) * 1024.0 / 1000, 'f', 1));
		}

		// Row widgets alive, and scrolling quickly through the list.
		for (const int count : {100, 1000}) {
			VelloraDock dock(transfers);
			dock.resize(360, 700);
			dock.show();
			QCoreApplication::processEvents();
			handleReply(dock, listReply(count, 3), true);
			QListWidget *list = pendingList(&dock);
			row(QByteArray("live row widgets, " + QByteArray::number(count) + " pending records")
				    .constData(),
			    QString::number(liveRowWidgets(list)));
			if (count == 1000) {
				std::vector<double> turns;
				for (int round = 0; round < (quick ? 2 : 5); ++round) {
					list->verticalScrollBar()->setValue(0);
					QCoreApplication::processEvents();
					turns.push_back(scrollLongestTurn(list));
				}
				const Stats t = stats(turns);
				row("scrolling quickly through 1000 pending rows: longest turn (ms)",
				    QStringLiteral("median %1, max %2")
					    .arg(t.median, 0, 'f', 2)
					    .arg(*std::max_element(turns.begin(), turns.end()), 0, 'f', 2));
				row("live row widgets after that scrolling", QString::number(liveRowWidgets(list)));
			}
		}

		// Reply handling on the user-interface thread.
		for (const bool pending : {false, true}) {
			QList<int> counts{10, 100, 1000};
			if (qEnvironmentVariableIsSet("VELLORA_BENCH_COUNTS")) {
				counts.clear();
				for (const QString &n : qEnvironmentVariable("VELLORA_BENCH_COUNTS").split(','))
					counts.append(n.toInt());
			}
			for (const int count : counts) {
				VelloraDock dock(transfers);
				dock.resize(360, 700);
				dock.show();
				const int rounds = quick ? 5 : (count == 1000 ? 15 : 41);
				std::vector<double> changed, same, firstPaint, stall, sameStall, changedCpu;
				handleReply(dock, listReply(count, 0), pending);
				for (int round = 1; round <= rounds; ++round) {
					const double cpuBefore = threadCpuMs();
					const Delivery c = handleReply(dock, listReply(count, round), pending);
					changedCpu.push_back(threadCpuMs() - cpuBefore);
					changed.push_back(c.complete);
					firstPaint.push_back(c.firstPaint);
					stall.push_back(c.stall);
					const Delivery u = handleReply(dock, listReply(count, round), pending);
					same.push_back(u.complete);
					sameStall.push_back(u.stall);
				}
				const QByteArray list = pending ? "pending" : "donations";
				const QByteArray what = list + " reply, " + QByteArray::number(count) + " records, ";
				const Stats f = stats(firstPaint);
				const Stats c = stats(changed);
				const Stats cs = stats(stall);
				const Stats s = stats(same);
				const Stats ss = stats(sameStall);
				row(QByteArray(what + "all changed: first paint (ms)").constData(),
				    QStringLiteral("median %1, p95 %2").arg(f.median, 0, 'f', 2).arg(f.p95, 0, 'f', 2));
				row(QByteArray(what + "all changed: all rows painted (ms)").constData(),
				    QStringLiteral("median %1, p95 %2").arg(c.median, 0, 'f', 2).arg(c.p95, 0, 'f', 2));
				const Stats cc = stats(changedCpu);
				row(QByteArray(what + "all changed: UI-thread CPU (ms)").constData(),
				    QStringLiteral("median %1, p95 %2")
					    .arg(cc.median, 0, 'f', 2)
					    .arg(cc.p95, 0, 'f', 2));
				row(QByteArray(what + "all changed: longest stall (ms)").constData(),
				    QStringLiteral("median %1, p95 %2")
					    .arg(cs.median, 0, 'f', 2)
					    .arg(cs.p95, 0, 'f', 2));
				row(QByteArray(what + "unchanged: painted (ms)").constData(),
				    QStringLiteral("median %1, p95 %2").arg(s.median, 0, 'f', 2).arg(s.p95, 0, 'f', 2));
				row(QByteArray(what + "unchanged: longest stall (ms)").constData(),
				    QStringLiteral("median %1, p95 %2")
					    .arg(ss.median, 0, 'f', 2)
					    .arg(ss.p95, 0, 'f', 2));
			}
		}

		// One new donation on top of 100 shown: the common change.
		{
			VelloraDock dock(transfers);
			dock.resize(360, 700);
			dock.show();
			QJsonArray array;
			for (int i = 0; i < 100; ++i)
				array.append(donation(i, 0));
			handleReply(dock, QJsonDocument(QJsonObject{{"data", array}}).toJson(QJsonDocument::Compact),
				    false);
			std::vector<double> samples;
			for (int round = 1; round <= (quick ? 5 : 41); ++round) {
				array.prepend(donation(1000 + round, 0));
				array.removeLast();
				samples.push_back(handleReply(dock,
							      QJsonDocument(QJsonObject{{"data", array}})
								      .toJson(QJsonDocument::Compact),
							      false)
							  .complete);
			}
			const Stats s = stats(samples);
			row("donations reply, 100 records, one new on top: painted (ms)",
			    QStringLiteral("median %1, p95 %2").arg(s.median, 0, 'f', 2).arg(s.p95, 0, 'f', 2));
		}
	}

	if (app.arguments().contains(QStringLiteral("--replies")))
		return 0;

	// A whole poll cycle against the local service.
	const auto pair = service.issueTokens();
	{
		QDir().mkpath(QFileInfo(runtime.tokenFile()).path());
		QFile file(runtime.tokenFile());
		file.open(QIODevice::WriteOnly | QIODevice::Truncate);
		file.write(QJsonDocument(QJsonObject{{"access_token", pair.first}, {"refresh_token", pair.second}})
				   .toJson(QJsonDocument::Compact));
	}
	QJsonArray fifty, ten;
	for (int i = 0; i < 50; ++i)
		fifty.append(donation(i, 0));
	for (int i = 0; i < 10; ++i)
		ten.append(donation(100 + i, 0));
	service.setDonations(fifty);
	service.setPendingMessages(ten);
	service.setModerationEnabled(true);
	if (!soak) {

		VelloraDock dock(transfers);
		dock.resize(360, 700);
		dock.show();
		QListWidget *donations = listIn(&dock, QStringLiteral("Ostatnie wpłaty"));
		QListWidget *pendingList = listIn(&dock, QString::fromUtf8("Oczekujące na moderację"));
		dock.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly)->stop();
		waitFor([&]() { return service.requestsTo("/v1/moderation").size() >= 1; }, 5000);
		waitFor([] { return false; }, 300);
		std::vector<double> cpu, changedCpu, idleCpu;
		// The same waiting with no poll: the benchmark's own event-loop spinning, taken off below so
		// that the figures count the dock's work only.
		for (int round = 0; round < (quick ? 5 : 21); ++round) {
			const double start = threadCpuMs();
			waitFor([] { return false; }, 30);
			idleCpu.push_back(threadCpuMs() - start);
		}
		const double idle = stats(idleCpu).median;
		for (int round = 0; round < (quick ? 5 : 41); ++round) {
			const bool change = round % 2 == 1;
			if (change) {
				QJsonArray next = fifty;
				next.prepend(donation(5000 + round, 0));
				next.removeLast();
				service.setDonations(next);
			}
			const int expected = service.requestsTo("/v1/donations").size() + 1;
			const double start = threadCpuMs();
			QMetaObject::invokeMethod(&dock, "pollData");
			QElapsedTimer wall;
			wall.start();
			waitFor([&]() { return service.requestsTo("/v1/donations").size() >= expected; }, 5000);
			waitFor([&]() { return donations->count() == 50 && pendingList->count() == 10; }, 5000);
			waitFor([&]() { return transfers.inFlight() == 0; }, 5000);
			const double spent = threadCpuMs() - start;
			// Idle spinning scaled to the time waited.
			(change ? changedCpu : cpu).push_back(std::max(0.0, spent - idle * wall.elapsed() / 30.0));
		}
		const Stats s = stats(cpu);
		const Stats c = stats(changedCpu);
		row("poll cycle, 3 requests, 50+10 records, nothing new (dock CPU ms)",
		    QStringLiteral("median %1, p95 %2").arg(s.median, 0, 'f', 2).arg(s.p95, 0, 'f', 2));
		row("poll cycle, 3 requests, 50+10 records, one new (dock CPU ms)",
		    QStringLiteral("median %1, p95 %2").arg(c.median, 0, 'f', 2).arg(c.p95, 0, 'f', 2));

		// Hostile replies through the whole pipeline: poll, transfer, reading on the worker, rows.
		struct Hostile {
			const char *what;
			std::function<void()> setUp;
			std::function<bool()> done;
		};
		QJsonArray thousand;
		for (int i = 0; i < 1000; ++i)
			thousand.append(donation(i, 77));
		QJsonObject huge = donation(0, 78);
		huge.insert("message_content", QString(10 * 1000 * 1000, QLatin1Char('m')));
		const Hostile hostile[] = {
			{"1000 new records per list",
			 [&]() {
				 service.setDonations(thousand);
				 service.setPendingMessages(thousand);
			 },
			 [&]() {
				 return donations->count() == 1000 && pendingList->count() == 1000;
			 }},
			{"a 10 MB message", [&]() { service.setDonations(QJsonArray{huge}); },
			 [&]() {
				 return donations->count() == 1;
			 }},
			{"a 64 MB body",
			 [&]() {
				 service.setOverride("/v1/donations",
						     Override::reply(200, QByteArray(64 << 20, ' ')).onlyFor(1));
			 },
			 [&]() {
				 return transfers.inFlight() == 0;
			 }},
		};
		for (const Hostile &h : hostile) {
			h.setUp();
			QElapsedTimer clock;
			clock.start();
			const Delivery d = runUntilShown(
				donations, clock, [&]() { QMetaObject::invokeMethod(&dock, "pollData"); },
				[&]() {
					return h.done() && transfers.inFlight() == 0 &&
					       !messageList(&dock, true)->building() &&
					       !messageList(&dock, false)->building();
				},
				60000);
			row(QByteArray(QByteArray("poll with ") + h.what + ": longest stall / all painted (ms)")
				    .constData(),
			    QStringLiteral("%1 / %2").arg(d.stall, 0, 'f', 2).arg(d.complete, 0, 'f', 0));
		}
		service.setDonations(fifty);
		service.setPendingMessages(ten);
		waitFor([] { return false; }, 200);

		// The longest event-loop stall while three requests hang for 10 s, next to the same measurement
		// with nothing in flight: what the machine itself adds.
		auto longestGap = [&](bool hang) {
			QElapsedTimer clock;
			qint64 last = 0, worst = 0;
			clock.start();
			QTimer tick;
			tick.setTimerType(Qt::PreciseTimer);
			QObject::connect(&tick, &QTimer::timeout, [&]() {
				const qint64 now = clock.nsecsElapsed();
				if (last)
					worst = std::max(worst, now - last);
				last = now;
			});
			tick.start(1);
			if (hang)
				QMetaObject::invokeMethod(&dock, "pollData");
			waitFor([] { return false; }, quick ? 2000 : 10500);
			tick.stop();
			return worst / 1e6;
		};
		row("longest event-loop gap, nothing in flight, 10 s (ms)", QString::number(longestGap(false), 'f', 2));
		for (const char *path : {"/v1/moderation", "/v1/moderation/moderate/pending-messages", "/v1/donations"})
			service.setOverride(QString::fromLatin1(path), Override::delayed(10000));
		row("longest event-loop gap, 3 requests hanging 10 s (ms)", QString::number(longestGap(true), 'f', 2));
		service.clearOverrides();
		waitFor([] { return false; }, 500);
	}

	// Memory over many poll cycles at full speed.
	if (soak) {
		VelloraDock dock(transfers);
		dock.resize(360, 700);
		dock.show();
		QListWidget *donations = listIn(&dock, QStringLiteral("Ostatnie wpłaty"));
		dock.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly)->stop();
		waitFor([] { return false; }, 300);
		const int cycles = quick ? 300 : 10000;
		double after100 = 0;
		QElapsedTimer clock;
		clock.start();
		for (int cycle = 1; cycle <= cycles; ++cycle) {
			if (cycle % 10 == 0) {
				QJsonArray next = fifty;
				next.prepend(donation(9000 + cycle, 0));
				next.removeLast();
				service.setDonations(next);
			}
			// The service's own record of requests is emptied every cycle: only the plugin's memory counts.
			service.clearRequests();
			QMetaObject::invokeMethod(&dock, "pollData");
			waitFor([&]() { return service.requestsTo("/v1/donations").size() >= 1; }, 5000);
			waitFor([&]() { return transfers.inFlight() == 0 && donations->count() == 50; }, 5000);
			QCoreApplication::processEvents();
			if (cycle == 100)
				after100 = residentMiB();
		}
		const double end = residentMiB();
		row(QByteArray("resident memory after 100 / " + QByteArray::number(cycles) + " poll cycles (MiB)")
			    .constData(),
		    QStringLiteral("%1 / %2 (growth %3)")
			    .arg(after100, 0, 'f', 1)
			    .arg(end, 0, 'f', 1)
			    .arg(end - after100, 0, 'f', 2));
		row("time for those poll cycles (s)", QString::number(clock.elapsed() / 1000.0, 'f', 1));
	}
	return 0;
}
