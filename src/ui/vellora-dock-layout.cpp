/*
 * setupUI builds the dock from top to bottom: an update banner, the login header, a separator, the
 * three moderation buttons, a vertical splitter holding both message lists, and a staleness line.
 * Several of these start hidden or disabled, and other methods change them: onUpdateAvailable
 * shows the banner, updateUIState swaps the login and logout buttons and enables moderation,
 * onModerationStatusReceived leaves one moderation button enabled, and showStaleness shows the
 * staleness line. Both lists share one SliceTurns, so a poll that refills both builds only one
 * slice per event-loop turn. The splitter's sizes come from settings when saved, and saveSettings
 * writes them back.
 */
#include "ui/vellora-dock.hpp"
#include "base/plugin-log.hpp"
#include "ui/message-list.hpp"
#include "ui/slice-turns.hpp"
#include "base/settings-names.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>

void VelloraDock::setupUI()
{
	auto *mainLayout = new QVBoxLayout;
	mainLayout->setContentsMargins(8, 8, 8, 8);
	mainLayout->setSpacing(8);

	// Parented to the dock and hidden; onUpdateAvailable shows it only once the offered address
	// passes the web-address check.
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
	// Created without a parent: setLayout at the end makes it a child of the dock.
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
	// All three stay disabled until updateUIState sees a login; a status reply then leaves only
	// one of enable and disable usable.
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
	// Neither list can be dragged down to zero height.
	splitter->setChildrenCollapsible(false);
	// Both lists build their rows in the turns they share; the waiting messages' ✓ and ✗ moderate them.
	auto *turns = new SliceTurns(this);
	pendingMessages = new MessageList(tr("Oczekujące na moderację"), "pending", true, turns);
	// Only the waiting list's moderation requests are wired; the donations list is created without
	// them.
	connect(pendingMessages, &MessageList::moderationRequested, this, &VelloraDock::onModerationRequested);
	splitter->addWidget(pendingMessages);
	recentDonations = new MessageList(tr("Ostatnie wpłaty"), "donation", false, turns);
	splitter->addWidget(recentDonations);
	// Extra height goes one third to the waiting messages and two thirds to the donations.
	splitter->setStretchFactor(0, 1);
	splitter->setStretchFactor(1, 2);
	// The key is read only if it exists, so a first run keeps the stretch-factor split.
	QSettings settings(kSettingsOrganization, kSettingsApplication);
	if (settings.contains(QStringLiteral("SplitterState")))
		splitter->restoreState(settings.value(QStringLiteral("SplitterState")).toByteArray());
	mainLayout->addWidget(splitter, 1);

	// Under the lists it speaks of, like a status bar: shown only while they may be out of date.
	staleLine = new QLabel(this);
	staleLine->setTextFormat(Qt::PlainText);
	staleLine->setStyleSheet(QStringLiteral("color: #e67e22; font-size: 11px;"));
	// Hidden until showStaleness finds a list stale while logged in.
	staleLine->hide();
	mainLayout->addWidget(staleLine, 0);

	// Installing the layout last reparents every widget and sub-layout added without a parent to
	// the dock.
	setLayout(mainLayout);
}
