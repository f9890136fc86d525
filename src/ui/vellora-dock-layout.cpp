#include "ui/vellora-dock.hpp"
#include "net/api-client.hpp"
#include "plugin/plugin-log.hpp"
#include "ui/message-rows.hpp"
#include "ui/row-list-widget.hpp"
#include "ui/row-widget-delegate.hpp"
#include "ui/sliced-row-builder.hpp"
#include "plugin/settings-names.hpp"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>

namespace {
QGroupBox *listGroup(const QString &title, RowListWidget **list)
{
	auto *group = new QGroupBox(title);
	auto *layout = new QVBoxLayout(group);
	layout->setContentsMargins(4, 4, 4, 4);
	*list = new RowListWidget;
	(*list)->setAlternatingRowColors(true);
	(*list)->setItemDelegate(new RowWidgetDelegate(*list));
	layout->addWidget(*list, 0);
	group->setMinimumHeight(80);
	return group;
}
} // namespace

void VelloraDock::setupUI()
{
	auto *mainLayout = new QVBoxLayout;
	mainLayout->setContentsMargins(8, 8, 8, 8);
	mainLayout->setSpacing(8);

	updateBanner = new QWidget(this);
	updateBanner->setStyleSheet(QStringLiteral("background-color: #e67e22; border-radius: 4px;"));
	updateBanner->hide();
	auto *bannerLayout = new QHBoxLayout(updateBanner);
	bannerLayout->setContentsMargins(8, 6, 8, 6);
	auto *bannerLabel = new QLabel(tr("Dostępna aktualizacja!"), updateBanner);
	bannerLabel->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
	bannerLayout->addWidget(bannerLabel, 1);
	updateButton = new QPushButton(tr("Pobierz"), updateBanner);
	updateButton->setStyleSheet(
		QStringLiteral("background-color: white; color: #e67e22; font-weight: bold; padding: 4px 12px;"));
	connect(updateButton, &QPushButton::clicked, this, &VelloraDock::onUpdateClicked);
	bannerLayout->addWidget(updateButton, 0);
	mainLayout->addWidget(updateBanner, 0);

	auto *headerRow = new QHBoxLayout;
	statusLabel = new QLabel(tr("Nie zalogowano"));
	// It shows the user's name from the service: plain text, never markup.
	statusLabel->setTextFormat(Qt::PlainText);
	statusLabel->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
	headerRow->addWidget(statusLabel, 1);
	loginButton = new QPushButton(tr("Zaloguj"));
	connect(loginButton, &QPushButton::clicked, this, &VelloraDock::onLoginClicked);
	headerRow->addWidget(loginButton, 0);
	logoutButton = new QPushButton(tr("Wyloguj"));
	logoutButton->hide();
	connect(logoutButton, &QPushButton::clicked, this, &VelloraDock::onLogoutClicked);
	headerRow->addWidget(logoutButton, 0);
	mainLayout->addLayout(headerRow, 0);

	auto *separator = new QFrame(this);
	separator->setFrameShape(QFrame::HLine);
	separator->setFrameShadow(QFrame::Sunken);
	mainLayout->addWidget(separator, 0);

	auto *moderationRow = new QHBoxLayout;
	enableModerationButton = new QPushButton(tr("Włącz moderację"));
	enableModerationButton->setEnabled(false);
	connect(enableModerationButton, &QPushButton::clicked, this, &VelloraDock::onEnableModerationClicked);
	moderationRow->addWidget(enableModerationButton, 0);
	skipButton = new QPushButton(tr("Pomiń"));
	skipButton->setEnabled(false);
	connect(skipButton, &QPushButton::clicked, this, &VelloraDock::onSkipNotificationClicked);
	moderationRow->addWidget(skipButton, 0);
	disableModerationButton = new QPushButton(tr("Wyłącz moderację"));
	disableModerationButton->setEnabled(false);
	connect(disableModerationButton, &QPushButton::clicked, this, &VelloraDock::onDisableModerationClicked);
	moderationRow->addWidget(disableModerationButton, 0);
	mainLayout->addLayout(moderationRow, 0);

	splitter = new QSplitter(Qt::Vertical, this);
	splitter->setChildrenCollapsible(false);
	pendingGroup = listGroup(tr("Oczekujące na moderację"), &pendingList);
	splitter->addWidget(pendingGroup);
	donationsGroup = listGroup(tr("Ostatnie wpłaty"), &donationsList);
	splitter->addWidget(donationsGroup);
	// A row's widgets are made from the record its item holds, when the item comes near sight.
	const auto moderate = [this](const QString &id, bool accept) {
		apiClient->moderateMessage(id, accept);
	};
	pendingRowWidgets = std::make_unique<MessageRows>(pendingList, true, moderate);
	donationRowWidgets = std::make_unique<MessageRows>(donationsList, false, moderate);
	pendingList->setRowMaker([this](QListWidgetItem *item) {
		return pendingRowWidgets->make(item->data(Qt::UserRole).value<DonationMessage>());
	});
	donationsList->setRowMaker([this](QListWidgetItem *item) {
		return donationRowWidgets->make(item->data(Qt::UserRole).value<DonationMessage>());
	});
	// Every reply brings whole lists, and most bring nothing new: rows of records already shown are kept,
	// and the others are built a few at a time, so a reply of any size never stalls OBS's window.
	pendingRows = new SlicedRowBuilder(
		pendingList,
		[this](int position, const DonationMessage &record) {
			insertMessageItem(pendingList, position, record, true);
		},
		this);
	donationRows = new SlicedRowBuilder(
		donationsList,
		[this](int position, const DonationMessage &record) {
			insertMessageItem(donationsList, position, record, false);
		},
		this);
	connect(pendingRows, &SlicedRowBuilder::built, this,
		[this]() { plugin_log(LOG_DEBUG, "Vellora: %d pending rows shown", pendingList->count()); });
	connect(donationRows, &SlicedRowBuilder::built, this,
		[this]() { plugin_log(LOG_DEBUG, "Vellora: %d donation rows shown", donationsList->count()); });
	splitter->setStretchFactor(0, 1);
	splitter->setStretchFactor(1, 2);
	QSettings settings(kSettingsOrganization, kSettingsApplication);
	if (settings.contains(QStringLiteral("SplitterState")))
		splitter->restoreState(settings.value(QStringLiteral("SplitterState")).toByteArray());
	mainLayout->addWidget(splitter, 1);

	setLayout(mainLayout);
}
