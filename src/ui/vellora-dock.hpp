#pragma once

#include "net/donation-message.hpp"
#include "ui/list-freshness.hpp"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QSplitter;
class QTimer;

class ApiClient;
class AuthManager;
class TransferRunner;
class MessageList;

// The "Vellora" dock: login, moderation controls, the messages waiting for moderation and the recent
// donations, polled every five seconds while a streamer is logged in.
class VelloraDock : public QWidget {
	Q_OBJECT

public:
	// What the dock takes the time of day from: when a list was last read well, and how long ago that is.
	using Clock = std::function<ListFreshness::Moment()>;

	explicit VelloraDock(TransferRunner &transfers, QWidget *parent = nullptr);
	VelloraDock(TransferRunner &transfers, Clock clock, QWidget *parent);
	~VelloraDock() override;

	// Stops polling and stores the splitter position.
	void saveSettings();

	// What a hotkey can do: exactly what the named button does, when a streamer is logged in and the
	// button can be pressed now; otherwise nothing (one debug line).
	enum class Action { SkipAlert, AcceptFirstMessage, RejectFirstMessage, ToggleModeration };
	void runAction(Action action);

private Q_SLOTS:
	void onLoginClicked();
	void onLogoutClicked();
	void onEnableModerationClicked();
	void onDisableModerationClicked();
	void onSkipNotificationClicked();
	void onToggleModerationClicked();
	// A waiting message's ✓ or ✗, from its row or a hotkey: sent once per message by its list.
	void onModerationRequested(const QString &messageId, bool accept);
	void onAuthenticationComplete(bool success);
	void onUserInfoReceived(const QString &username);
	void onModerationStatusReceived(bool enabled);
	void onPendingMessagesReceived(const QList<DonationMessage> &messages);
	void onDonationsReceived(const QList<DonationMessage> &donations);
	void onApiError(const QString &error);
	void onModerationFailed(const QString &messageId);
	void onUpdateAvailable(const QString &version, const QString &downloadUrl);
	void onUpdateClicked();
	void pollData();

private:
	void setupUI();
	void updateUIState();
	void startPolling();
	// Shows the line about lists not read for too long, or hides it when every polled list is current.
	void showStaleness(const ListFreshness::Moment &now);

	AuthManager *authManager;
	ApiClient *apiClient;
	Clock clock;
	ListFreshness freshness;
	QLabel *statusLabel = nullptr;
	QPushButton *loginButton = nullptr;
	QPushButton *logoutButton = nullptr;
	QPushButton *enableModerationButton = nullptr;
	QPushButton *disableModerationButton = nullptr;
	QPushButton *skipButton = nullptr;
	MessageList *pendingMessages = nullptr;
	MessageList *recentDonations = nullptr;
	QTimer *pollTimer = nullptr;
	QSplitter *splitter = nullptr;
	QWidget *updateBanner = nullptr;
	QLabel *staleLine = nullptr;
	QPushButton *updateButton = nullptr;
	QString updateUrl;
	bool moderationEnabled = false;
};
