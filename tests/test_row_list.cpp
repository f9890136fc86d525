// The row list's own contract with Qt's item view: a row widget that the list gives back (scrolled far
// away, or its row removed) leaves the view's tables with it, so that a later widget at the same address
// is never taken for it.
//
// Qt's item view keeps its index widgets in tables keyed by address. A widget deleted behind its back
// stays in them, and whatever widget the allocator places at that address next (a row button, say) is
// taken for the dead row's widget: when it takes the focus from the list, the view makes the dead row
// current and scrolls to it. The rows here come from a small pool that hands out the last freed block
// first, so that the next widget lands where the last given-back row was, every run, with or without
// a sanitizer.
#include <QtTest>

#include "dock-probe.hpp"
#include "test-main.hpp"
#include "ui/message-list.hpp"
#include "ui/row-list-widget.hpp"
#include "ui/row-plan.hpp"
#include "ui/slice-turns.hpp"
#include "ui/sliced-row-builder.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Blocks large enough for either widget below. A row widget's block is never handed out again to a row;
// the button takes the block of the last row given back.
constexpr size_t blockSize = 256;
std::vector<void *> freeBlocks;

void *newBlock(size_t size)
{
	if (size > blockSize)
		std::abort();
	return ::operator new(blockSize);
}

void *freedBlock(size_t size)
{
	if (freeBlocks.empty())
		return newBlock(size);
	void *block = freeBlocks.back();
	freeBlocks.pop_back();
	return block;
}

// The row widget of the test's list, remembering which row it showed when it goes.
class PooledRow : public QWidget {
public:
	PooledRow(int row, QWidget *parent) : QWidget(parent), row(row)
	{
		auto *layout = new QVBoxLayout(this);
		layout->addWidget(new QLabel(QStringLiteral("Row %1").arg(row)));
	}
	~PooledRow() override
	{
		lastGone = row;
		lastAddress = this;
	}
	static void *operator new(size_t size) { return newBlock(size); }
	static void operator delete(void *block) { freeBlocks.push_back(block); }

	static int lastGone;
	static const void *lastAddress;
	const int row;
};
int PooledRow::lastGone = -1;
const void *PooledRow::lastAddress = nullptr;

class PooledButton : public QPushButton {
public:
	using QPushButton::QPushButton;
	static void *operator new(size_t size) { return freedBlock(size); }
	static void operator delete(void *block) { freeBlocks.push_back(block); }
};

QList<DonationMessage> numbered(const QString &prefix, int count)
{
	QList<DonationMessage> records;
	for (int i = 0; i < count; ++i) {
		DonationMessage record;
		record.id = QStringLiteral("%1%2").arg(prefix).arg(i);
		record.nickname = QStringLiteral("Donor %1%2").arg(prefix).arg(i);
		record.amount = QStringLiteral("5.00");
		record.currency = QStringLiteral("PLN");
		records.append(record);
	}
	return records;
}

// count copies of one record: a service repeating one message.
QList<DonationMessage> repeated(int count)
{
	DonationMessage record;
	record.id = QStringLiteral("same");
	record.nickname = QStringLiteral("Same donor");
	record.message = QStringLiteral("The same message");
	QList<DonationMessage> records;
	records.reserve(count);
	for (int i = 0; i < count; ++i)
		records.append(record);
	return records;
}

DonationMessage single(const QString &id)
{
	return numbered(id, 1).first();
}

// The ids of the records the list's items hold, top to bottom.
QStringList itemIds(QListWidget *list)
{
	QStringList ids;
	for (int row = 0; row < list->count(); ++row)
		ids.append(list->item(row)->data(Qt::UserRole).value<DonationMessage>().id);
	return ids;
}

QStringList idsOf(const QList<DonationMessage> &records)
{
	QStringList ids;
	for (const DonationMessage &record : records)
		ids.append(record.id);
	return ids;
}

// The line under a list that says how many records were not shown; empty when it is hidden.
QString notShownLine(MessageList *rows)
{
	const auto labels = rows->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
	for (QLabel *label : labels) {
		if (label->isVisibleTo(rows))
			return label->text();
	}
	return QString();
}

// Empty when the row's ✓ and ✗ are disabled and it is dimmed (sent), else what differs.
QString sentState(QWidget *row)
{
	if (!row)
		return QStringLiteral("no row");
	const QList<QPushButton *> buttons = row->findChildren<QPushButton *>();
	if (buttons.size() != 2)
		return QStringLiteral("%1 buttons").arg(buttons.size());
	for (QPushButton *b : buttons) {
		if (b->isEnabled())
			return QStringLiteral("%1 is enabled").arg(b->text());
	}
	return row->graphicsEffect() ? QString() : QStringLiteral("not dimmed");
}

} // namespace

class RowListTest : public QObject {
	Q_OBJECT

private Q_SLOTS:
	void cleanup();
	void givenBackRowsLeaveTheView_data();
	void givenBackRowsLeaveTheView();
	void placingLooksAtRowsNearSightOnly_data();
	void placingLooksAtRowsNearSightOnly();
	void planWalksEachCandidateOnce_data();
	void planWalksEachCandidateOnce();
	void longRepliesShowTheirFirstRecords_data();
	void longRepliesShowTheirFirstRecords();
	void sentRowsStayDimmedAsRowsMove();
	void rowButtonsAskThroughTheList_data();
	void rowButtonsAskThroughTheList();
};

void RowListTest::cleanup()
{
	// Every widget of the test is gone: the blocks go back to the heap.
	for (void *block : freeBlocks)
		::operator delete(block);
	freeBlocks.clear();
}

void RowListTest::givenBackRowsLeaveTheView_data()
{
	QTest::addColumn<bool>("byReply"); // the rows removed by a new list, or scrolled far out of sight
	QTest::newRow("scrolled two screens away") << false;
	QTest::newRow("removed by a new list") << true;
}

void RowListTest::givenBackRowsLeaveTheView()
{
	QFETCH(bool, byReply);
	QWidget window;
	auto *layout = new QVBoxLayout(&window);
	auto *list = new RowListWidget;
	layout->addWidget(list);
	list->setRowMaker([list](QListWidgetItem *item) -> QWidget * {
		return new PooledRow(list->row(item), list->viewport());
	});
	SliceTurns turns;
	SlicedRowBuilder rows(
		list,
		[list](int position, const DonationMessage &record) {
			auto *item = new QListWidgetItem;
			item->setText(record.id);
			item->setSizeHint(QSize(100, 40));
			list->insertItem(position, item);
		},
		&turns);
	QList<DonationMessage> records;
	for (int i = 0; i < 300; ++i) {
		DonationMessage record;
		record.id = QString::number(i);
		records.append(record);
	}
	window.resize(300, 400);
	window.show();
	QApplication::setActiveWindow(&window);
	QVERIFY(QTest::qWaitForWindowActive(&window));
	rows.show(records);
	QTRY_VERIFY(!rows.building());
	QTRY_VERIFY(list->itemWidget(list->item(0)));

	PooledRow::lastGone = -1;
	if (byReply) {
		// The rows in sight go: the new list starts where the old one left the screen.
		rows.show(records.mid(20));
		QTRY_VERIFY(!rows.building());
	} else {
		list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
	}
	QCoreApplication::processEvents();
	QVERIFY2(PooledRow::lastGone >= 0, "no row widget was given back");

	// The list has the focus, with a current row in sight; a new button lands at the address of the last
	// row given back, and takes the focus.
	list->setFocus();
	QTRY_VERIFY(list->hasFocus());
	const QModelIndex shown = list->indexAt(list->viewport()->rect().center());
	list->setCurrentIndex(shown);
	const int scrolled = list->verticalScrollBar()->value();
	QVERIFY2(!freeBlocks.empty(), "no row widget's block is free");
	auto *button = new PooledButton(QStringLiteral("A button"), &window);
	layout->addWidget(button);
	button->show();
	button->setFocus(Qt::MouseFocusReason);
	QTRY_VERIFY(button->hasFocus());
	QCoreApplication::processEvents();

	QCOMPARE(list->currentIndex(), shown);
	QCOMPARE(list->verticalScrollBar()->value(), scrolled);
}

void RowListTest::placingLooksAtRowsNearSightOnly_data()
{
	QTest::addColumn<int>("count");
	QTest::addColumn<bool>("topRemoved"); // the change: the top row removed, or a new record on top
	QTest::newRow("2,000 rows, one new on top") << 2000 << false;
	QTest::newRow("20,000 rows, one new on top") << 20000 << false;
	QTest::newRow("20,000 rows, the top one removed") << 20000 << true;
}

void RowListTest::placingLooksAtRowsNearSightOnly()
{
	QFETCH(int, count);
	QFETCH(bool, topRemoved);
	QWidget window;
	auto *layout = new QVBoxLayout(&window);
	auto *list = new RowListWidget;
	layout->addWidget(list);
	list->setRowMaker([list](QListWidgetItem *item) -> QWidget * {
		auto *label = new QLabel(item->text(), list->viewport());
		label->setProperty("id", item->text());
		return label;
	});
	SliceTurns turns;
	SlicedRowBuilder rows(
		list,
		[list](int position, const DonationMessage &record) {
			auto *item = new QListWidgetItem;
			item->setText(record.id);
			item->setSizeHint(QSize(100, 40));
			list->insertItem(position, item);
		},
		&turns);
	window.resize(300, 440);
	window.show();
	QVERIFY(QTest::qWaitForWindowExposed(&window));
	const QList<DonationMessage> records = numbered(QStringLiteral("r"), count);
	rows.show(records);
	QTRY_VERIFY_WITH_TIMEOUT(!rows.building(), 60000);
	QTRY_VERIFY(list->itemWidget(list->item(0)));

	QList<DonationMessage> next = records;
	if (topRemoved)
		next.removeFirst();
	else
		next.prepend(single(QStringLiteral("new")));
	rows.show(next);
	QTRY_VERIFY_WITH_TIMEOUT(!rows.building(), 60000);
	QCoreApplication::processEvents();
	// About ten rows in sight, widgets kept within two screens, rows within a screen checked for one: a
	// hundred or so, whatever the list's length.
	const int afterChange = list->rowsLookedAtLastPass();
	list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 40);
	const int afterScroll = list->rowsLookedAtLastPass();
	QVERIFY2(afterChange > 0 && afterChange <= 150, qPrintable(QString::number(afterChange)));
	QVERIFY2(afterScroll > 0 && afterScroll <= 150, qPrintable(QString::number(afterScroll)));

	QCOMPARE(list->count(), next.size());
	list->verticalScrollBar()->setValue(0);
	QTRY_VERIFY(list->itemWidget(list->item(1)));
	for (const int row : {0, 1}) {
		QWidget *widget = list->itemWidget(list->item(row));
		QVERIFY(widget);
		QCOMPARE(widget->property("id").toString(), next.at(row).id);
		QVERIFY(list->visualItemRect(list->item(row)).contains(widget->geometry()));
	}
}

void RowListTest::planWalksEachCandidateOnce_data()
{
	QTest::addColumn<QList<DonationMessage>>("rest");
	QTest::newRow("10,000 unique records") << numbered(QStringLiteral("u"), 10000);
	QTest::newRow("10,000 identical records") << repeated(10000);
	QTest::newRow("50,000 identical records") << repeated(50000);
}

void RowListTest::planWalksEachCandidateOnce()
{
	// The top record changes at every reply; the rest stay.
	QFETCH(QList<DonationMessage>, rest);
	QList<DonationMessage> shown = rest;
	shown.prepend(single(QStringLiteral("old")));
	QList<DonationMessage> records = rest;
	records.prepend(single(QStringLiteral("new")));
	const RowPlan plan = planRows(shown, records);
	QCOMPARE(plan.removals, QList<int>{0});
	QCOMPARE(plan.insertions, QList<int>{0});
	// A comparison for the first records (the same list, row for row?), then one a record.
	QVERIFY2(plan.comparisons <= 2 * records.size(), qPrintable(QString::number(plan.comparisons)));
}

void RowListTest::longRepliesShowTheirFirstRecords_data()
{
	QTest::addColumn<QList<DonationMessage>>("rest");
	QTest::newRow("12,000 identical records") << repeated(12000);
	QTest::newRow("12,000 unique records") << numbered(QStringLiteral("u"), 12000);
}

void RowListTest::longRepliesShowTheirFirstRecords()
{
	QFETCH(QList<DonationMessage>, rest);
	SliceTurns turns;
	MessageList rows(QStringLiteral("Oczekujące"), "pending", true, &turns);
	rows.resize(360, 600);
	rows.show();
	QVERIFY(QTest::qWaitForWindowExposed(&rows));
	auto *list = rows.findChild<QListWidget *>();

	// Each reply: a new record on top of the same rest; then a short list.
	for (const QString &top : {QStringLiteral("first"), QStringLiteral("second")}) {
		QList<DonationMessage> reply = rest;
		reply.prepend(single(top));
		rows.showRecords(reply);
		QTRY_VERIFY_WITH_TIMEOUT(!rows.building(), 120000);
		QCOMPARE(list->count(), MessageList::maxRows);
		QCOMPARE(itemIds(list), idsOf(reply.mid(0, MessageList::maxRows)));
		QCOMPARE(notShownLine(&rows), QString::fromUtf8("\u2026 i jeszcze 2001 (nie pokazano)"));
		list->verticalScrollBar()->setValue(0);
		QTRY_COMPARE(rowsInSightShowTheirRecords(list, qPrintable(top)), QString());
	}
	const QList<DonationMessage> few = numbered(QStringLiteral("few"), 3);
	rows.showRecords(few);
	QTRY_VERIFY_WITH_TIMEOUT(!rows.building(), 60000);
	QCOMPARE(itemIds(list), idsOf(few));
	QCOMPARE(notShownLine(&rows), QString());
	QTRY_COMPARE(rowsInSightShowTheirRecords(list, "few"), QString());
}

void RowListTest::sentRowsStayDimmedAsRowsMove()
{
	QStringList sent;
	SliceTurns turns;
	MessageList rows(QStringLiteral("Oczekujące"), "pending", true, &turns);
	QObject::connect(&rows, &MessageList::moderationRequested, [&sent](const QString &id, bool accept) {
		sent.append(id + (accept ? " accept" : " reject"));
	});
	rows.resize(360, 500);
	rows.show();
	QVERIFY(QTest::qWaitForWindowExposed(&rows));
	auto *list = rows.findChild<QListWidget *>();
	const QList<DonationMessage> records = numbered(QStringLiteral("m"), 300);
	rows.showRecords(records);
	QTRY_VERIFY(!rows.building());
	QWidget *first = rowAt(list, 0);
	QVERIFY(first);
	messageRow(first)->acceptButton()->click();
	QCOMPARE(sent, QStringList{QStringLiteral("m0 accept")});

	// A new record on top moves the sent row down, then a scroll to the end gives its widget back, and
	// one back to the top makes it again.
	QList<DonationMessage> next = records;
	next.prepend(single(QStringLiteral("new")));
	rows.showRecords(next);
	QTRY_VERIFY(!rows.building());
	QTRY_COMPARE(sentState(rowAt(list, 1)), QString());
	QVERIFY(!sentState(rowAt(list, 0)).isEmpty());
	rowAt(list, list->count() - 1);
	QTRY_VERIFY(list->itemWidget(list->item(1)) == nullptr);
	QTRY_COMPARE(sentState(rowAt(list, 1)), QString());
	messageRow(rowAt(list, 1))->acceptButton()->click();
	QCOMPARE(sent, QStringList{QStringLiteral("m0 accept")});
}

void RowListTest::rowButtonsAskThroughTheList_data()
{
	QTest::addColumn<bool>("accept");
	QTest::newRow("accept") << true;
	QTest::newRow("reject") << false;
}

void RowListTest::rowButtonsAskThroughTheList()
{
	QFETCH(bool, accept);
	SliceTurns turns;
	MessageList rows(QStringLiteral("Oczekujące"), "pending", true, &turns);
	rows.resize(360, 500);
	rows.show();
	QVERIFY(QTest::qWaitForWindowExposed(&rows));
	rows.showRecords(numbered(QStringLiteral("m"), 3));
	QTRY_VERIFY(!rows.building());
	QSignalSpy asked(&rows, &MessageList::moderationRequested);

	MessageRow *row = messageRow(rowAt(rows.findChild<QListWidget *>(), 1));
	QVERIFY(row);
	QTest::mouseClick(accept ? row->acceptButton() : row->rejectButton(), Qt::LeftButton);
	QCOMPARE(asked.size(), 1);
	QCOMPARE(asked.at(0), (QVariantList{QStringLiteral("m1"), accept}));

	// Once per record, whoever asks again; a hotkey's next record is the top one still waiting.
	rows.moderate(QStringLiteral("m1"), !accept);
	QCOMPARE(asked.size(), 1);
	QCOMPARE(rows.firstRecordToModerate().value_or(QString()), QStringLiteral("m0"));
	rows.moderate(QStringLiteral("m0"), accept);
	QCOMPARE(asked.size(), 2);
	QCOMPARE(rows.firstRecordToModerate().value_or(QString()), QStringLiteral("m2"));
}

VELLORA_TEST_MAIN(RowListTest, QApplication)
#include "test_row_list.moc"
