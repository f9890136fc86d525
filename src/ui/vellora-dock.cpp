/*
 * VelloraDock ties the login, the API client and the two message lists together. After a login,
 * which may already be saved at construction, it fetches user info and moderation status and polls
 * every pollIntervalMs. Each list reply goes to its list's showRecords, is recorded in freshness
 * with one clock reading, and is then checked by showStaleness. Logging out, or finding at a poll
 * that the login has ended, goes through updateUIState, which clears the lists and stops polling.
 * Hotkeys reach the same paths as clicks through runAction, and update offers are shown only for
 * http or https addresses.
 */
#include "ui/vellora-dock.hpp"
#include "auth/auth-manager.hpp"
#include "net/api-client.hpp"
#include "base/plugin-log.hpp"
#include "base/settings-names.hpp"
#include "ui/message-list.hpp"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace {
constexpr int pollIntervalMs = 5000;

// Only a web address is handed to the browser: the service's reply must not launch other handlers.
QString webAddressOrEmpty(const QString &address)
{
	// The scheme is lowered before the test, so an HTTPS address passes; a file or custom scheme
	// yields an empty string, and the banner then stays hidden.
	const QUrl url(address, QUrl::TolerantMode);
	const QString scheme = url.scheme().toLower();
	return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) ? address
												      : QString();
}
} // namespace

VelloraDock::VelloraDock(TransferRunner &transfers, QWidget *parent)
    : VelloraDock(
	      transfers,
	      []() {
		      // Static, so it is started on the first clock reading in the process and every
		      // dock's monotonic times share that origin.
		      static const QElapsedTimer monotonic = []() {
			      QElapsedTimer timer;
			      timer.start();
			      return timer;
		      }();
		      return ListFreshness::Moment{monotonic.elapsed(), QDateTime::currentDateTime()};
	      },
	      parent)
{
}

VelloraDock::VelloraDock(TransferRunner &transfers, Clock clock, QWidget *parent)
    : QWidget(parent), authManager(new AuthManager(transfers, this)),
      apiClient(new ApiClient(transfers, authManager, this)), clock(std::move(clock))
{
	connect(authManager, &AuthManager::authenticationComplete, this, &VelloraDock::onAuthenticationComplete);
	// Both are the dock's children: the client's replies never outlive the login.
	apiClient->setUnauthorizedHandler([login = authManager]() { login->refreshAccessToken(); });
	connect(apiClient, &ApiClient::userInfoReceived, this, &VelloraDock::onUserInfoReceived);
	connect(apiClient, &ApiClient::moderationStatusReceived, this, &VelloraDock::onModerationStatusReceived);
	connect(apiClient, &ApiClient::pendingMessagesReceived, this, &VelloraDock::onPendingMessagesReceived);
	connect(apiClient, &ApiClient::donationsReceived, this, &VelloraDock::onDonationsReceived);
	connect(apiClient, &ApiClient::apiError, this, &VelloraDock::onApiError);
	connect(apiClient, &ApiClient::moderationFailed, this, &VelloraDock::onModerationFailed);
	connect(apiClient, &ApiClient::updateAvailable, this, &VelloraDock::onUpdateAvailable);

	// Must run before updateUIState and the status replies, which use the buttons and labels it
	// creates.
	setupUI();

	pollTimer = new QTimer(this);
	connect(pollTimer, &QTimer::timeout, this, &VelloraDock::pollData);

	// A login that is still valid at construction skips the login step and starts the same fetches
	// and polling as onAuthenticationComplete.
	if (authManager->isAuthenticated()) {
		updateUIState();
		apiClient->fetchUserInfo();
		apiClient->fetchModerationStatus();
		startPolling();
	}

	// Sent whether or not anyone is logged in.
	apiClient->checkForUpdates();
}

VelloraDock::~VelloraDock()
{
	saveSettings();
}

// Each step is guarded because the members may be null: the stored tokens and the splitter sizes
// are written even if construction did not finish.
void VelloraDock::saveSettings()
{
	if (pollTimer)
		pollTimer->stop();
	if (authManager)
		authManager->saveUnsavedTokens();
	if (splitter) {
		QSettings settings(kSettingsOrganization, kSettingsApplication);
		settings.setValue(QStringLiteral("SplitterState"), splitter->saveState());
	}
}

void VelloraDock::updateUIState()
{
	const bool loggedIn = authManager->isAuthenticated();
	// Logged in, all three moderation buttons become enabled until a status reply narrows them to
	// one.
	loginButton->setVisible(!loggedIn);
	logoutButton->setVisible(loggedIn);
	enableModerationButton->setEnabled(loggedIn);
	skipButton->setEnabled(loggedIn);
	disableModerationButton->setEnabled(loggedIn);
	if (loggedIn)
		return;

	// Logged out: the lists are emptied at once, polling and freshness tracking stop, and the
	// staleness line is hidden.
	statusLabel->setText(tr("Nie zalogowano"));
	pendingMessages->clearRecords();
	recentDonations->clearRecords();
	pollTimer->stop();
	freshness.stop();
	staleLine->hide();
}

void VelloraDock::startPolling()
{
	freshness.start(clock());
	// The first timeout comes one interval later; the login paths fetch the user info and
	// moderation status themselves.
	pollTimer->start(pollIntervalMs);
}

void VelloraDock::onLoginClicked()
{
	authManager->startLogin();
}

void VelloraDock::onLogoutClicked()
{
	authManager->logout();
	updateUIState();
}

void VelloraDock::onEnableModerationClicked()
{
	apiClient->setModerationStatus(true);
}

void VelloraDock::onDisableModerationClicked()
{
	apiClient->setModerationStatus(false);
}

void VelloraDock::onSkipNotificationClicked()
{
	apiClient->skipCurrentDonation();
}

void VelloraDock::onToggleModerationClicked()
{
	// Uses the status from the last reply, not one that is still on its way.
	apiClient->setModerationStatus(!moderationEnabled);
}

void VelloraDock::onModerationRequested(const QString &messageId, bool accept)
{
	apiClient->moderateMessage(messageId, accept);
}

void VelloraDock::runAction(Action action)
{
	// Every hotkey is ignored while logged out, before any button is looked at.
	if (!authManager->isAuthenticated()) {
		plugin_log(LOG_DEBUG, "Vellora: Hotkey ignored: not logged in");
		return;
	}
	QPushButton *button = nullptr;
	switch (action) {
	case Action::SkipAlert:
		button = skipButton;
		break;
	case Action::AcceptFirstMessage:
	case Action::RejectFirstMessage: {
		// The top message not acted on yet (a second press while the first change is on its way is meant
		// for the next message); the list marks it as sent and hands it to onModerationRequested, as a
		// click on the row's button does.
		const std::optional<QString> first = pendingMessages->firstRecordToModerate();
		if (!first) {
			plugin_log(LOG_DEBUG, "Vellora: Hotkey ignored: no waiting message");
			return;
		}
		pendingMessages->moderate(*first, action == Action::AcceptFirstMessage);
		return;
	}
	case Action::ToggleModeration:
		// Until the service has told the status, both buttons are enabled and neither is "the" one.
		if (enableModerationButton->isEnabled() != disableModerationButton->isEnabled())
			button = enableModerationButton->isEnabled() ? enableModerationButton : disableModerationButton;
		break;
	}
	// Toggle with both buttons equally enabled, or a skip while disabled, ends here with only a
	// debug log.
	if (!button || !button->isEnabled()) {
		plugin_log(LOG_DEBUG, "Vellora: Hotkey ignored: the action is not possible now");
		return;
	}
	// Goes through the button's clicked slot, as a mouse click would.
	button->click();
}

void VelloraDock::onAuthenticationComplete(bool success)
{
	// On failure the dock keeps its logged-out look and only shows a warning box.
	if (!success) {
		plugin_log(LOG_WARNING, "Vellora: Authentication failed");
		QMessageBox::warning(this, tr("Błąd logowania"), tr("Nie udało się zalogować do Vellora"),
				     QMessageBox::Ok, QMessageBox::NoButton);
		return;
	}
	plugin_log(LOG_INFO, "Vellora: Authentication successful, fetching user info...");
	updateUIState();
	apiClient->fetchUserInfo();
	apiClient->fetchModerationStatus();
	startPolling();
}

void VelloraDock::onUserInfoReceived(const QString &username)
{
	plugin_log(LOG_INFO, "Vellora: User info received: %s", username.toUtf8().constData());
	statusLabel->setText(QStringLiteral("%1").arg(username));
}

void VelloraDock::onModerationStatusReceived(bool enabled)
{
	// Kept for pollData and the toggle; after this exactly one of enable and disable is usable,
	// and the usable one is coloured.
	moderationEnabled = enabled;
	enableModerationButton->setEnabled(!enabled);
	disableModerationButton->setEnabled(enabled);
	if (enabled) {
		enableModerationButton->setStyleSheet(QString());
		disableModerationButton->setStyleSheet(QStringLiteral("background-color: #c0392b;"));
	} else {
		enableModerationButton->setStyleSheet(QStringLiteral("background-color: #27ae60;"));
		disableModerationButton->setStyleSheet(QString());
	}
}

void VelloraDock::onPendingMessagesReceived(const QList<DonationMessage> &messages)
{
	pendingMessages->showRecords(messages);
	// One reading serves both the freshness mark and the staleness check, so they agree.
	const ListFreshness::Moment now = clock();
	freshness.readWell(ListFreshness::List::Pending, now);
	showStaleness(now);
}

void VelloraDock::onDonationsReceived(const QList<DonationMessage> &donations)
{
	recentDonations->showRecords(donations);
	const ListFreshness::Moment now = clock();
	freshness.readWell(ListFreshness::List::Donations, now);
	showStaleness(now);
}

void VelloraDock::onApiError(const QString &error)
{
	plugin_log(LOG_WARNING, "Vellora API error: %s", error.toUtf8().constData());
}

void VelloraDock::onModerationFailed(const QString &messageId)
{
	// The list lets the message be moderated again, since the change did not reach the service.
	pendingMessages->allowModerationAgain(messageId);
}

void VelloraDock::onUpdateAvailable(const QString &version, const QString &downloadUrl)
{
	plugin_log(LOG_INFO, "Vellora: Update available: %s", version.toUtf8().constData());
	// Kept empty for a non-web address, so the banner stays hidden and onUpdateClicked opens
	// nothing.
	updateUrl = webAddressOrEmpty(downloadUrl);
	if (updateBanner && !updateUrl.isEmpty())
		updateBanner->show();
}

void VelloraDock::onUpdateClicked()
{
	if (!updateUrl.isEmpty())
		QDesktopServices::openUrl(QUrl(updateUrl, QUrl::TolerantMode));
}

void VelloraDock::pollData()
{
	if (!authManager->isAuthenticated()) {
		// The login ended without the dock (a refused refresh): show it, rather than a logged-in look
		// over lists that no longer update.
		pollTimer->stop();
		updateUIState();
		return;
	}
	// Checked before this tick's reads go out: a read that fails adds nothing, one that lands says so.
	const ListFreshness::Moment now = clock();
	// The waiting list counts as polled this tick only while moderation is on, just as it is
	// fetched below only then.
	freshness.setPolled(ListFreshness::List::Pending, moderationEnabled, now);
	showStaleness(now);

	apiClient->fetchModerationStatus();
	// Decided by the last status reply, not by the fetch sent just above.
	if (moderationEnabled)
		apiClient->fetchPendingMessages();
	apiClient->fetchDonations();
}

void VelloraDock::showStaleness(const ListFreshness::Moment &now)
{
	const QDateTime since = freshness.staleSince(now);
	// A null time means no list is stale. The line is also hidden when logged out, and "read
	// again" is logged only when a shown line goes away during a login.
	if (since.isNull() || !authManager->isAuthenticated()) {
		if (!staleLine->isHidden() && authManager->isAuthenticated())
			plugin_log(LOG_INFO, "Vellora: The lists are read again");
		staleLine->hide();
		return;
	}
	// Logged once per stale stretch, when the line goes from hidden to shown; later checks only
	// update the time.
	if (staleLine->isHidden())
		plugin_log(LOG_WARNING, "Vellora: A list has not been read for more than %d s",
			   static_cast<int>(ListFreshness::staleAfterMs / 1000));
	staleLine->setText(
		tr("Brak połączenia z Vellora od %1").arg(since.toLocalTime().toString(QStringLiteral("HH:mm"))));
	staleLine->show();
}
