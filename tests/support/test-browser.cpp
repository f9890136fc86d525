/*
 * While it lives, it is QDesktopServices' handler for http and https. It records every address
 * opened and, when follow is set, fetches it, keeping the redirects and the final page in public
 * fields for tests to read.
 */
#include "test-browser.hpp"

#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>

TestBrowser::TestBrowser()
{
	QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
	QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

TestBrowser::~TestBrowser()
{
	QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
	QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestBrowser::openUrl(const QUrl &url)
{
	opened.append(url);
	if (follow)
		load(url);
}

void TestBrowser::load(const QUrl &url)
{
	QNetworkRequest request(url);
	// Redirects are followed except from https to http, so the service's redirect to the loopback
	// listener is loaded too.
	request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
	QNetworkReply *reply = network.get(request);
	connect(reply, &QNetworkReply::redirected, this, [this](const QUrl &target) { redirects.append(target); });
	connect(reply, &QNetworkReply::finished, this, [this, reply]() {
		lastPage = reply->readAll();
		// The count goes up after lastPage is set, so a test waiting on the count reads the new
		// page.
		pagesLoaded += 1;
		reply->deleteLater();
	});
}
