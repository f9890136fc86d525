#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

// Stands in for the system browser: QDesktopServices hands it every http(s) address the code opens.
// When following, it loads the address like a browser does, following the service's redirect to the
// loopback listener, and keeps the last page it was shown.
class TestBrowser : public QObject {
	Q_OBJECT

public:
	TestBrowser();
	~TestBrowser() override;

	bool follow = true;
	QList<QUrl> opened;
	// Every address a loaded page redirected to, in order.
	QList<QUrl> redirects;
	QByteArray lastPage;
	int pagesLoaded = 0;

	// Loads an address as the browser would.
	void load(const QUrl &url);

public Q_SLOTS:
	void openUrl(const QUrl &url);

private:
	QNetworkAccessManager network;
};
