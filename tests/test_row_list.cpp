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

#include "test-main.hpp"
#include "ui/row-list-widget.hpp"
#include "ui/slice-turns.hpp"
#include "ui/sliced-row-builder.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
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

} // namespace

class RowListTest : public QObject {
	Q_OBJECT

private Q_SLOTS:
	void cleanup();
	void givenBackRowsLeaveTheView_data();
	void givenBackRowsLeaveTheView();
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

VELLORA_TEST_MAIN(RowListTest, QApplication)
#include "test_row_list.moc"
